/*
 * Saves a file tree to a recovery-state section and rebuilds it from there. Both directions walk
 * the folders through a queue, so the stream holds no parent links: each child list belongs to the
 * folder at the front of the queue. Saver and loader must therefore queue the same folders in the
 * same order, and both decide this with IsFolder on the node's properties. For a root holding
 * folder A (with file X) and file B, the stream is root, B, A, end, X, end.
 */
#include "output/file_tree_section.h"

#include <deque>
#include <memory>
#include <vector>

#include "ext2/ext2_file_properties.h"
#include "fat/fat_file_properties.h"
#include "filetree/build_callbacks.h"
#include "filetree/file_node.h"
#include "filetree/file_properties.h"
#include "filetree/tree_deleter.h"
#include "ntfs/ntfs_file_properties.h"
#include "platform/log.h"
#include "raw/raw_file_properties.h"

const GUID kFileTreeSectionId = {0xD208F26C, 0x078C, 0x4E34, {0x9D, 0x71, 0xD9, 0x1F, 0x53, 0x5F, 0x7B, 0x57}};

namespace {

// These values are part of the stored format, so changing one makes existing saved states
// unreadable. The end mark shares the slot of a node tag and must differ from both.
constexpr int32_t kTagPlainNode = 0;
constexpr int32_t kTagFileSystemNode = 1;
constexpr int32_t kEndOfChildren = -1;

// Only the engine's kinds can be read back; the interface's own properties cannot.
bool IsStorable(IFileProperties* p) {
  // A range test, so it relies on the storable kinds lying between these two; each kind it lets
  // through also needs a case in LoadFilePropertiesWithKind.
  return p && p->GetPropertiesKind() >= kPropertiesNTFS && p->GetPropertiesKind() <= kPropertiesRAW;
}

bool IsFolder(CFileNode* node) {
  IFileProperties* p = node->GetProperties();
  return p && (p->GetAttributes() & kFileAttributeDirectory);
}

// Positions 41..90 for the wizard's dialog: the first steps move by one, later ones by
// the share of folders done.
class ProgressTracker {
 public:
  explicit ProgressTracker(IDIRBuildCallback* cb) : m_cb(cb) {}
  void Next(size_t queued) {
    ++m_counter;
    // The queue still holds the current folder, so queued is at least 1 and the divisor is never
    // zero. With 60 folders started and 40 queued the position is 60 * 50 / 100 + 40 = 70.
    const int64_t value = m_highest <= 44 ? m_highest + 1
                                          : static_cast<int64_t>(m_counter * 50 / (m_counter + queued)) + 40;
    // Newly found folders can lower the computed share; only a higher value is reported, so the
    // position never moves back.
    if (value > m_highest) {
      m_highest = value;
      if (m_cb) m_cb->SetPos(static_cast<int>(value));
    }
  }
  void Child() {
    if (m_cb) m_cb->IsCancelled();  // only informed: a half-saved state is worth nothing
  }

 private:
  IDIRBuildCallback* m_cb;
  uint64_t m_counter = 0;
  int64_t m_highest = 40;
};

struct PropertiesDeleter {
  void operator()(IFileProperties* p) const { delete p; }
};

}  // namespace

void SaveFilePropertiesWithKind(IFileProperties* properties, IRSData* writer) {
  rs::WriteI32(*writer, properties->GetPropertiesKind());
  properties->SaveToStream(writer);
}

IFileProperties* LoadFilePropertiesWithKind(IRSData* reader) {
  const int32_t kind = rs::ReadI32(*reader);
  // Owns the new object until it is fully read, so a throw from LoadFromStream frees it; on
  // success ownership passes to the caller.
  std::unique_ptr<IFileProperties, PropertiesDeleter> made;
  switch (kind) {
    case kPropertiesNTFS: made.reset(CreateNTFSFileProperties()); break;
    case kPropertiesFAT: made.reset(CreateFATFileProperties()); break;
    case kPropertiesExt2: made.reset(CreateExt2FileProperties()); break;
    case kPropertiesRAW: made.reset(CreateRAWFileProperties()); break;
    default:
      ReleaseTrace("Unknown file properties kind %d in the recovery state\n", kind);
      throw CRSException(CRSException::kDataMissing);
  }
  try {
    made->LoadFromStream(reader);
  } catch (IRSException& e) {
    ReleaseTrace("RS Exception:%d\n", e.GetErrorCode());
    throw;
  }
  return made.release();
}

void FreeLoadedFileTree(CFileNode* root) { DeleteFileTree(root); }

BOOL SaveFileTreeSection(CFileSystemNode* root, IRSData* writer, IDIRBuildCallback* progress) {
  // Checked before the section is begun, so a FALSE result leaves the writer untouched.
  if (!root || !writer || !IsStorable(root->GetProperties())) return FALSE;
  try {
    writer->BeginSection(kFileTreeSectionId);
    rs::WriteI32(*writer, kTagFileSystemNode);
    root->SaveToStream(writer);
    SaveFilePropertiesWithKind(root->GetProperties(), writer);

    ProgressTracker tracker(progress);
    // The root is queued without asking IsFolder, here and in the loader, so its child list is
    // present even when empty.
    std::deque<CFileNode*> queue{root};
    std::vector<CFileNode*> children;
    while (!queue.empty()) {
      tracker.Next(queue.size());
      CFileNode* folder = queue.front();
      queue.pop_front();
      children.clear();
      for (CFileNode* c = folder->GetFirstChild(); c; c = c->GetNextSibling()) children.push_back(c);
      for (auto it = children.rbegin(); it != children.rend(); ++it) {
        CFileNode* child = *it;
        // A node without stored properties could not be read back; builders never make
        // one, so it is left out rather than corrupting the stream.
        if (!IsStorable(child->GetProperties())) {
          ReleaseTrace("A tree node without storable properties was not saved\n");
          // Its children are dropped with it, because it is never queued and so gets no child
          // list.
          continue;
        }
        rs::WriteI32(*writer, child->IsFileSystemNode() ? kTagFileSystemNode : kTagPlainNode);
        child->SaveToStream(writer);
        SaveFilePropertiesWithKind(child->GetProperties(), writer);
        if (IsFolder(child)) queue.push_back(child);
        tracker.Child();
      }
      // Written for empty folders as well, since the loader reads one list for every queued
      // folder.
      rs::WriteI32(*writer, kEndOfChildren);
    }
    writer->EndSection();
  } catch (IRSException& e) {
    ReleaseTrace("RS Exception:%d\n", e.GetErrorCode());
    throw;
  }
  return TRUE;
}

CFileSystemNode* LoadFileTreeSection(IRSData* reader, IDIRBuildCallback* progress) {
  if (!reader) return nullptr;
  CFileSystemNode* root = nullptr;
  // Needed for cleanup: a throw while the node or its properties are being read would otherwise
  // leak it, as freeing the root does not reach it yet.
  CFileNode* loose = nullptr;  // read but not yet linked into the tree
  try {
    if (!reader->BeginSection(kFileTreeSectionId)) throw CRSException(CRSException::kSectionNotFound);
    if (rs::ReadI32(*reader) != kTagFileSystemNode) return nullptr;
    root = NewFileSystemNode();
    root->LoadFromStream(reader);
    root->SetProperties(LoadFilePropertiesWithKind(reader));

    ProgressTracker tracker(progress);
    std::deque<CFileNode*> queue{root};
    while (!queue.empty()) {
      tracker.Next(queue.size());
      CFileNode* folder = queue.front();
      queue.pop_front();
      for (int32_t tag = rs::ReadI32(*reader); tag != kEndOfChildren; tag = rs::ReadI32(*reader)) {
        if (tag == kTagPlainNode)
          loose = NewFileNode();
        else if (tag == kTagFileSystemNode)
          loose = NewFileSystemNode();
        else
          throw CRSException(CRSException::kDataMissing);  // nothing after it can be trusted
        loose->LoadFromStream(reader);
        // Must come before the IsFolder test below, which reads the attributes from these
        // properties; without them a folder's child list would be taken for that of another
        // folder.
        loose->SetProperties(LoadFilePropertiesWithKind(reader));
        CFileNode* child = loose;
        folder->AddChild(child);
        // From here the tree owns the node; left set, a later exception would free it twice, once
        // alone and once with the root.
        loose = nullptr;
        if (IsFolder(child)) queue.push_back(child);
        tracker.Child();
      }
    }
    reader->EndSection();
  } catch (IRSException& e) {
    ReleaseTrace("RS Exception:%d\n", e.GetErrorCode());
    FreeLoadedFileTree(loose);
    FreeLoadedFileTree(root);
    throw;
  }
  return root;
}
