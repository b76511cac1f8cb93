/*
 * Links nodes into a tree, keeps each folder's check state in step with its children and keeps
 * file totals on file-system nodes. Each node caches two counts of its children: linking or
 * unlinking a child drops them, the next derivation of its state counts them again, and a state
 * change made here shifts the parent's. A tick runs from ToggleCheckState down the subtree,
 * tallying files and setting states in one pass, then up the parent chain with that tally. States
 * set from outside bypass both counts and totals, so RefreshCheckStates has to follow them.
 * Nothing here takes a lock.
 */
#include "filetree/file_node.h"

#include <cstring>
#include <deque>
#include <string_view>
#include <utility>
#include <vector>

#include "devices/storage_device.h"
#include "filetree/file_properties.h"
#include "filetree/rs_data.h"

namespace {

bool IsFolder(IFileProperties* p) { return p && (p->GetAttributes() & kFileAttributeDirectory); }

// A child's part in its parent's counts.
uint32_t Ticked(BYTE state) { return state == kCheckChecked || state == kCheckPartial ? 1 : 0; }
// A partly checked child counts on both sides. Children checked, partial and unchecked give ticked
// 2 and unchecked 2, which makes the folder partial.
uint32_t Unchecked(BYTE state) { return state == kCheckChecked ? 0 : 1; }

}  // namespace

// The counts behind a folder's state (see CFileNode's members).
class CheckCounts {
 public:
  // Only the unchecked count carries the kNotCounted marker; the ticked count may be stale while
  // it is set, so test Known before using either.
  static bool Known(const CFileNode* node) { return node->m_uUncheckedChildren != CFileNode::kNotCounted; }
  static void Forget(CFileNode* node) { node->m_uUncheckedChildren = CFileNode::kNotCounted; }
  static void Get(const CFileNode* node, uint32_t* ticked, uint32_t* unchecked) {
    *ticked = node->m_uTickedChildren;
    *unchecked = node->m_uUncheckedChildren;
  }
  static void Recount(CFileNode* node) {
    uint32_t ticked = 0, unchecked = 0;
    for (CFileNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) {
      IFileProperties* p = c->GetProperties();
      if (!p) continue;
      const BYTE s = p->GetCheckState();
      ticked += Ticked(s);
      unchecked += Unchecked(s);
    }
    node->m_uTickedChildren = ticked;
    node->m_uUncheckedChildren = unchecked;
  }
  // A child of `node` went from `from` to `to`.
  static void Moved(CFileNode* node, BYTE from, BYTE to) {
    // Without counts there is nothing to shift: the next Recount reads the child's new state
    // anyway. Shifting the marker would turn it into a number that looks valid.
    if (!Known(node)) return;
    // Two checked children hold 2 and 0; when one turns partial, ticked is 2 - 1 + 1 = 2 and
    // unchecked 0 - 0 + 1 = 1.
    node->m_uTickedChildren = node->m_uTickedChildren - Ticked(from) + Ticked(to);
    node->m_uUncheckedChildren = node->m_uUncheckedChildren - Unchecked(from) + Unchecked(to);
  }
};

namespace {

// The state a folder takes from its direct children: unchecked when none is checked or
// partly checked, checked when all are, partial otherwise.
BYTE StateFromChildren(CFileNode* node) {
  if (!CheckCounts::Known(node)) CheckCounts::Recount(node);
  uint32_t ticked = 0, unchecked = 0;
  CheckCounts::Get(node, &ticked, &unchecked);
  // Tested before the unchecked count, because a folder without counted children has 0 and 0 and
  // must come out unchecked, not checked.
  if (ticked == 0) return kCheckUnchecked;
  return unchecked > 0 ? kCheckPartial : kCheckChecked;
}

// Every check state the tree sets goes through here, so the parent's counts follow.
void SetNodeCheckState(CFileNode* node, BYTE state) {
  IFileProperties* p = node->GetProperties();
  if (!p) return;
  const BYTE was = p->GetCheckState();
  p->SetCheckState(state);
  // An unchanged state must not reach the counts. The old state is read before the store, since
  // Moved needs both ends of the change.
  if (was != state && node->GetParent()) CheckCounts::Moved(node->GetParent(), was, state);
}

}  // namespace

// ---- CFileNode ----

CFileNode::~CFileNode() {
  // Clears only this node's own links. No neighbour is visited, so the nodes of a tree can be
  // deleted in any order, but the neighbours' pointers to this one stay behind.
  m_pParent = m_pFirstChild = m_pNextSibling = nullptr;
  m_pProperties = nullptr;
  m_pUserData = nullptr;
}

BOOL CFileNode::GetClusterGeometry(uint64_t* clusterBaseSector, int* sectorsPerCluster) {
  // The search can start at the parent because a file-system node overrides this method; the
  // virtual call then reads that node's own fields and ends the search.
  for (CFileNode* n = m_pParent; n; n = n->m_pParent)
    if (n->IsFileSystemNode()) return n->GetClusterGeometry(clusterBaseSector, sectorsPerCluster);
  if (clusterBaseSector) *clusterBaseSector = 0;
  if (sectorsPerCluster) *sectorsPerCluster = 0;
  return FALSE;
}

int CFileNode::GetFileSystemType() {
  for (CFileNode* n = this; n; n = n->m_pParent)
    if (n->IsFileSystemNode()) return n->GetFileSystemType();
  return FS_NONE;
}

BOOL CFileNode::SaveToStream(IRSData*) { return FALSE; }
BOOL CFileNode::LoadFromStream(IRSData*) { return FALSE; }

CFileNode* CFileNode::AddChild(CFileNode* child) {
  if (!child) return nullptr;
  // The child's properties may be given later, or be gone already when a tree is taken
  // apart: the counts are made again when next needed.
  CheckCounts::Forget(this);
  // Prepending takes constant time and reverses the order: adding A, B, C lists C, B, A. The child
  // must be free, since its old sibling link is overwritten and a chain it still belonged to would
  // be cut.
  child->m_pParent = this;
  child->m_pNextSibling = m_pFirstChild;
  m_pFirstChild = child;
  return child;
}

BOOL CFileNode::RemoveChild(CFileNode* child) {
  if (!child) return FALSE;
  if (m_pFirstChild == child) {
    m_pFirstChild = child->m_pNextSibling;
  } else {
    CFileNode* prev = m_pFirstChild;
    while (prev && prev->m_pNextSibling != child) prev = prev->m_pNextSibling;
    // The chain ended without meeting the child, and nothing has been changed yet.
    if (!prev) return FALSE;
    prev->m_pNextSibling = child->m_pNextSibling;
  }
  child->m_pParent = nullptr;
  child->m_pNextSibling = nullptr;
  CheckCounts::Forget(this);
  return TRUE;
}

// ---- CFileSystemNode ----

CFileSystemNode::~CFileSystemNode() {
  m_pszName.reset();
  m_uNameLength = 0;
  m_Statistics = {};
  std::memset(m_VolumeInfo, 0, sizeof m_VolumeInfo);
  m_u64ClusterBaseSector = 0;
  m_iSectorsPerCluster = 0;
  m_iFileSystemType = FS_NONE;
}

BOOL CFileSystemNode::GetClusterGeometry(uint64_t* clusterBaseSector, int* sectorsPerCluster) {
  if (clusterBaseSector) *clusterBaseSector = m_u64ClusterBaseSector;
  if (sectorsPerCluster) *sectorsPerCluster = m_iSectorsPerCluster;
  return TRUE;
}

void CFileSystemNode::SetClusterGeometry(uint64_t clusterBaseSector, int sectorsPerCluster) {
  m_u64ClusterBaseSector = clusterBaseSector;
  m_iSectorsPerCluster = sectorsPerCluster;
}

void CFileSystemNode::SetFileSystemType(int code) { m_iFileSystemType = code; }

// Copies the whole block without a null check, so the caller's buffer must hold kVolumeInfoSize
// bytes.
void CFileSystemNode::GetVolumeInfo(void* out) { std::memcpy(out, m_VolumeInfo, kVolumeInfoSize); }

void CFileSystemNode::SetVolumeInfo(const void* in) { std::memcpy(m_VolumeInfo, in, kVolumeInfoSize); }

void CFileSystemNode::SetName(const char* name) {
  m_pszName.reset();
  m_uNameLength = 0;
  if (!name) return;
  std::string_view kept = CutUtf8(name, kMaxNameLength);
  // The extra byte holds the terminator, which m_uNameLength leaves out. An empty string gives a
  // non-null name of length 0, which comes back as null after saving and loading.
  m_pszName = std::make_unique<char[]>(kept.size() + 1);
  std::memcpy(m_pszName.get(), kept.data(), kept.size());
  m_pszName[kept.size()] = '\0';
  m_uNameLength = static_cast<unsigned>(kept.size());
}

int CFileSystemNode::SetNodeMark(CFileNode* node, BYTE mark) {
  if (!node || !node->GetProperties()) return 0;
  return node->GetProperties()->SetMark(mark);
}

BOOL CFileSystemNode::GetStatistics(FileTreeStatistics* out) {
  *out = m_Statistics;
  return TRUE;
}

// Counts afresh from the current states and replaces the figures of this node only; other
// file-system nodes in the tree keep theirs.
BOOL CFileSystemNode::RecomputeStatistics() {
  return ComputeTreeStatistics(this, &m_Statistics, FALSE, 0);
}

BOOL CFileSystemNode::RefreshCheckStates() {
  UpdateFolderCheckStates(this);
  return RecomputeStatistics();
}

BOOL CFileSystemNode::AdjustSelectionStatistics(const FileTreeStatistics& delta, BOOL add) {
  FileTreeStatistics& s = m_Statistics;
  if (add) {
    // Only files that really change are moved. For a subtree of 10 files with 3 checked, ticking
    // adds 10 - 3 = 7, while unticking takes off the 3. The totals stay, as no file comes or goes.
    s.dwCheckedFiles += delta.dwFiles - delta.dwCheckedFiles;
    s.u64CheckedSize += delta.u64TotalSize - delta.u64CheckedSize;
    s.dwCheckedCompressedFiles += delta.dwCompressedFiles - delta.dwCheckedCompressedFiles;
    s.dwCheckedEncryptedFiles += delta.dwEncryptedFiles - delta.dwCheckedEncryptedFiles;
  } else {
    s.dwCheckedFiles -= delta.dwCheckedFiles;
    s.u64CheckedSize -= delta.u64CheckedSize;
    s.dwCheckedCompressedFiles -= delta.dwCheckedCompressedFiles;
    s.dwCheckedEncryptedFiles -= delta.dwCheckedEncryptedFiles;
  }
  return TRUE;
}

BOOL CFileSystemNode::ToggleCheckState(CFileNode* node, BOOL nodeOnly) {
  if (!node || !node->GetProperties()) return TRUE;
  // A partly checked folder is ticked in full; only a fully checked node is unticked.
  const bool add = node->GetProperties()->GetCheckState() != kCheckChecked;
  const BYTE newState = add ? kCheckChecked : kCheckUnchecked;
  if (nodeOnly) {
    // The parent's counts still follow, but no ancestor's state and no statistics are updated.
    SetNodeCheckState(node, newState);
    return TRUE;
  }
  FileTreeStatistics delta{};
  // One walk both gathers the figures from before the change and sets the new state.
  ComputeTreeStatistics(node, &delta, TRUE, newState);
  // The loop below starts at the parent, so a toggled file-system node has to move its own figures
  // here.
  if (node->IsFileSystemNode()) static_cast<CFileSystemNode*>(node)->AdjustSelectionStatistics(delta, add);
  // Nearest ancestor first: each one's new state shifts the counts from which the next one up is
  // derived.
  for (CFileNode* a = node->GetParent(); a; a = a->GetParent()) UpdateAncestorCheckState(a, delta, add);
  return TRUE;
}

// Stored form: the statistics with the checked figures as 0, the geometry, the type,
// then the name's length and bytes.
BOOL CFileSystemNode::SaveToStream(IRSData* writer) {
  if (!writer) return FALSE;
  IRSData& w = *writer;
  rs::WriteU32(w, m_Statistics.dwFiles);
  // Zeros hold the places of the checked figures so the layout stays whole. After loading, they
  // remain 0 until the ticks are counted again by RecomputeStatistics or RefreshCheckStates.
  rs::WriteU32(w, 0);
  rs::WriteU64(w, m_Statistics.u64TotalSize);
  rs::WriteU64(w, 0);
  rs::WriteU32(w, m_Statistics.dwCompressedFiles);
  rs::WriteU32(w, 0);
  rs::WriteU32(w, m_Statistics.dwEncryptedFiles);
  rs::WriteU32(w, 0);
  rs::WriteU64(w, m_u64ClusterBaseSector);
  rs::WriteI32(w, m_iSectorsPerCluster);
  rs::WriteI32(w, m_iFileSystemType);
  rs::WriteU32(w, m_uNameLength);
  if (m_uNameLength) w.Write(m_pszName.get(), m_uNameLength);
  return TRUE;
}

BOOL CFileSystemNode::LoadFromStream(IRSData* reader) {
  if (!reader) return FALSE;
  IRSData& r = *reader;
  // Everything is read before anything changes, so a damaged stream leaves the node
  // as it was.
  FileTreeStatistics s{};
  s.dwFiles = rs::ReadU32(r);
  s.dwCheckedFiles = rs::ReadU32(r);
  s.u64TotalSize = rs::ReadU64(r);
  s.u64CheckedSize = rs::ReadU64(r);
  s.dwCompressedFiles = rs::ReadU32(r);
  s.dwCheckedCompressedFiles = rs::ReadU32(r);
  s.dwEncryptedFiles = rs::ReadU32(r);
  s.dwCheckedEncryptedFiles = rs::ReadU32(r);
  uint64_t base = rs::ReadU64(r);
  int spc = rs::ReadI32(r);
  int type = rs::ReadI32(r);
  uint32_t n = rs::ReadU32(r);
  // Checked before the allocation, so a damaged length neither sizes a buffer nor touches the
  // node.
  if (n > kMaxNameLength) throw CRSException(CRSException::kDataMissing);
  std::unique_ptr<char[]> name;
  if (n) {
    name = std::make_unique<char[]>(n + 1);
    r.Read(name.get(), n);
    name[n] = '\0';
  }
  // From here on there are only plain assignments and a pointer move, none of which can throw, so
  // the node changes as a whole.
  m_Statistics = s;
  m_u64ClusterBaseSector = base;
  m_iSectorsPerCluster = spc;
  m_iFileSystemType = type;
  m_pszName = std::move(name);
  m_uNameLength = n;
  return TRUE;
}

// ---- creation and deletion ----

CFileNode* NewFileNode() { return new CFileNode; }
CFileNode* CreateFileNode() { return NewFileNode(); }
CFileSystemNode* NewFileSystemNode() { return new CFileSystemNode; }
CFileSystemNode* CreateFileSystemNode() { return NewFileSystemNode(); }
// The virtual destructor lets this delete a file-system node as well, and gives operator delete
// the size of the real object, which FreeTreeObject is passed.
void DeleteFileNode(CFileNode* node) { delete node; }
void SafeDeleteNode(CFileNode* node) { delete node; }
void DeleteFileSystemNode(CFileSystemNode* node) { delete node; }
void SafeDeleteFileSystemNode(CFileSystemNode* node) { delete node; }

// ---- walks ----

void WalkFileTreeBreadthFirst(CFileNode* root, FileTreeWalkContext* context) {
  if (!root) return;
  std::deque<CFileNode*> queue{root};
  while (!queue.empty()) {
    CFileNode* n = queue.front();
    queue.pop_front();
    AccumulateNodeStatistics(context, n);
    for (CFileNode* c = n->GetFirstChild(); c; c = c->GetNextSibling()) queue.push_back(c);
  }
}

void AccumulateNodeStatistics(FileTreeWalkContext* context, CFileNode* node) {
  IFileProperties* p = node->GetProperties();
  // A node without properties is neither counted nor given a state, though the walk still goes on
  // to its children.
  if (!p) return;
  const BYTE s = p->GetCheckState();
  const WORD a = p->GetAttributes();
  if (!(a & kFileAttributeDirectory)) {
    FileTreeStatistics& st = context->stats;
    const uint64_t size = p->GetSize();
    const bool checked = s == kCheckChecked;
    ++st.dwFiles;
    st.u64TotalSize += size;
    if (checked) {
      ++st.dwCheckedFiles;
      st.u64CheckedSize += size;
    }
    if (a & kFileAttributeCompressed) {
      ++st.dwCompressedFiles;
      if (checked) ++st.dwCheckedCompressedFiles;
    }
    if (a & kFileAttributeEncrypted) {
      ++st.dwEncryptedFiles;
      if (checked) ++st.dwCheckedEncryptedFiles;
    }
  }
  // Comes last: the figures above use the state read at the start, so they describe the node
  // before the change.
  if (context->bSetCheck) SetNodeCheckState(node, context->byNewState);
}

BOOL ComputeTreeStatistics(CFileNode* root, FileTreeStatistics* out, BOOL setCheck, BYTE newState) {
  FileTreeWalkContext context;
  context.bSetCheck = setCheck;
  context.byNewState = newState;
  WalkFileTreeBreadthFirst(root, &context);
  *out = context.stats;
  return TRUE;
}

BOOL UpdateFolderCheckStates(CFileNode* node) {
  if (!node) return FALSE;
  // Post-order without recursion: a folder is settled only after every folder below
  // it, however deep the tree.
  std::vector<std::pair<CFileNode*, bool>> stack{{node, false}};
  while (!stack.empty()) {
    auto [n, childrenDone] = stack.back();
    stack.pop_back();
    // A start node without properties or without the directory bit ends the walk here, leaving
    // everything below it as it was.
    if (!IsFolder(n->GetProperties())) continue;
    if (childrenDone) {
      // States set from outside the tree (a loaded state, a filter) are read afresh.
      CheckCounts::Recount(n);
      SetNodeCheckState(n, StateFromChildren(n));
      continue;
    }
    // The folder goes back under its child folders, so it is popped again only after they are
    // settled. For a root with folders A and B the stack is root, B, A from the bottom if the
    // chain runs B, A; A is settled first, then B, then the root.
    stack.emplace_back(n, true);
    for (CFileNode* c = n->GetFirstChild(); c; c = c->GetNextSibling())
      if (IsFolder(c->GetProperties())) stack.emplace_back(c, false);
  }
  return TRUE;
}

BOOL UpdateAncestorCheckState(CFileNode* node, const FileTreeStatistics& delta, BOOL add) {
  if (node->GetProperties()) SetNodeCheckState(node, StateFromChildren(node));
  // Needed even when the state stays the same: ticking one more file in a partial folder leaves it
  // partial but changes the figures.
  if (node->IsFileSystemNode()) static_cast<CFileSystemNode*>(node)->AdjustSelectionStatistics(delta, add);
  return TRUE;
}

BOOL GetChildCheckCounts(CFileNode* node, uint32_t* ticked, uint32_t* unchecked) {
  // Only reports and never counts; on FALSE both outputs are left untouched.
  if (!node || !CheckCounts::Known(node)) return FALSE;
  CheckCounts::Get(node, ticked, unchecked);
  return TRUE;
}
