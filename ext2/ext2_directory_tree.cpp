#include "ext2/ext2_directory_tree.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <exception>
#include <set>
#include <stdexcept>
#include <typeinfo>

#include "ext2/ext2_errors.h"
#include "ext2/ext2_file_properties.h"
#include "ext2/ext2_file_system.h"
#include "ext2/ext2_gc.h"
#include "ext2/ext2_inode.h"
#include "filetree/build_callbacks.h"
#include "filetree/cluster_bitmap.h"
#include "filetree/data_runs.h"
#include "filetree/file_node.h"
#include "filetree/tree_deleter.h"
#include "platform/log.h"
#include "platform/worker.h"
#include "raw/raw_file_info.h"
#include "raw/raw_file_tree.h"

namespace {

constexpr uint32_t kRootInode = 2;

int CallBegin(IDIRBuildCallback* cb, const char* text, int total) { return cb ? cb->Begin(text, total) : 0; }
int CallStep(IDIRBuildCallback* cb, int delta) { return cb ? cb->Step(delta) : 0; }
int CallIsCancelled(IDIRBuildCallback* cb) { return cb ? cb->IsCancelled() : 0; }

CExt2FileProperties* Ext2Properties(CFileNode* node) {
  IFileProperties* p = node ? node->GetProperties() : nullptr;
  return p && p->GetPropertiesKind() == kPropertiesExt2 ? static_cast<CExt2FileProperties*>(p) : nullptr;
}

uint32_t InodeOf(CFileNode* node) {
  CExt2FileProperties* p = Ext2Properties(node);
  return p ? p->GetInodeNumber() : 0;
}

bool IsSelfOrAncestor(const CFileNode* candidate, const CFileNode* node) {
  for (const CFileNode* n = node; n != nullptr; n = n->GetParent())
    if (n == candidate) return true;
  return false;
}

// Ext2 keeps seconds since 1970. Like FAT, the tree holds the wall-clock time of the
// running system's zone; a time that cannot be broken down gives 1601-01-01.
FILETIME Ext2TimeToFileTime(uint32_t raw) {
  const int32_t signedSeconds = static_cast<int32_t>(raw);
  const time_t seconds = signedSeconds > 0 ? signedSeconds : 0;
  struct tm local {};
  if (localtime_r(&seconds, &local) == nullptr) return FILETIME{};
  const int64_t wall = static_cast<int64_t>(timegm(&local)) + 11'644'473'600LL;
  if (wall < 0) return FILETIME{};
  return platform::U64ToFileTime(static_cast<uint64_t>(wall) * 10'000'000ULL);
}

// The runs of a regular file: every logical block up to the size, holes (pointers 0)
// as runs of block 0, which the recovery writes as zeros. Whole indirect subtrees that
// are absent are skipped at once, so a large sparse file costs nothing. A map that
// points outside the file system, or an indirect block that cannot be read, ends the
// runs there: the file is then shorter than its size and never recovered as whole.
class CBlockMapWalk {
 public:
  CBlockMapWalk(CExt2FileSystem* fs, CExt2DataRunList* list, std::vector<bool>* bitmap, uint64_t logicalEnd)
      : m_pFs(fs), m_pList(list), m_pBitmap(bitmap), m_u64End(logicalEnd) {}

  void Walk(const CExt2Inode& inode) {
    const uint64_t p = m_pFs->GetBlockSize() / 4;
    uint64_t base = 0;
    for (unsigned i = 0; i < 12 && Continue(base); ++i, ++base) Visit(inode.GetBlockPointer(i), 0, base, p);
    uint64_t span = 1;
    for (unsigned level = 1; level <= 3 && Continue(base); ++level) {
      span *= p;
      Visit(inode.GetBlockPointer(11 + level), level, base, p);
      base += span;
    }
    if (!m_bDamaged && m_u64Next < m_u64End) m_pList->AddRun(DataRun{0, m_u64End - m_u64Next});
  }
  bool HasHoles() const { return m_bHoles || (!m_bDamaged && m_u64Next < m_u64End); }

 private:
  bool Continue(uint64_t base) const { return !m_bDamaged && base < m_u64End; }

  // `level` 0: a data block at logical `base`; else an indirect block whose entries
  // each cover p^(level-1) logical blocks from `base` on.
  void Visit(uint32_t block, unsigned level, uint64_t base, uint64_t p) {
    if (block == 0) return;  // a hole, of whatever size
    if (!m_pFs->IsValidBlock(block)) {
      m_bDamaged = true;
      return;
    }
    if (level == 0) {
      Emit(base, block);
      return;
    }
    std::vector<uint8_t> entries(m_pFs->GetBlockSize());
    try {
      m_pFs->ReadBlocks(entries.data(), block, 1);
    } catch (const std::exception&) {
      m_bDamaged = true;
      return;
    }
    uint64_t childSpan = 1;
    for (unsigned l = 1; l < level; ++l) childSpan *= p;
    for (uint64_t i = 0; i < p && Continue(base + i * childSpan); ++i)
      Visit(platform::LoadLE32(entries.data() + i * 4), level - 1, base + i * childSpan, p);
  }

  void Emit(uint64_t logical, uint32_t block) {
    // A file cannot hold more blocks than the file system has: a map that claims so
    // is garbage, and walking it further would only take time.
    if (++m_u64Emitted > m_pFs->GetSuperBlock().GetBlocksCount()) {
      m_bDamaged = true;
      return;
    }
    if (logical > m_u64Next) {
      m_pList->AddRun(DataRun{0, logical - m_u64Next});
      m_bHoles = true;
    }
    m_pList->AddRun(DataRun{block, 1});
    if (m_pBitmap && block < m_pBitmap->size()) (*m_pBitmap)[block] = true;
    m_u64Next = logical + 1;
  }

  CExt2FileSystem* m_pFs;
  CExt2DataRunList* m_pList;
  std::vector<bool>* m_pBitmap;
  uint64_t m_u64End;
  uint64_t m_u64Next = 0;
  uint64_t m_u64Emitted = 0;
  bool m_bDamaged = false;
  bool m_bHoles = false;
};

// Both logs get a line for every sector lost: the program's log and the Ext2 error log.
void LogLost(const std::string& line) {
  ReleaseTrace("%s", line.c_str());
  AppendExt2ErrorLog(line.c_str());
}

void LogLostInodeSector(const Ext2LostInodeSector& lost) {
  LogLost("Ext2: inode table sector " + std::to_string(lost.sector) + " of group " + std::to_string(lost.group) +
          " cannot be read; inodes " + std::to_string(lost.firstInode) + " to " + std::to_string(lost.lastInode) +
          " are lost");
}

void LogLostFolderSector(uint32_t directory, uint64_t sector) {
  LogLost("Ext2: sector " + std::to_string(sector) + " of folder inode " + std::to_string(directory) +
          " cannot be read; the entries in it are lost");
}

// Runs `build` on a worker registered with the collector while this thread keeps the
// interface's events flowing.
template <class F>
CFileSystemNode* RunOnWorker(std::atomic<bool>& done, F build) {
  CFileSystemNode* result = nullptr;
  platform::RunWorker("Ext2 tree build", [&] {
    ext2::CCollectorThreadScope collector;
    result = build();
  }, done);
  return result;
}

}  // namespace

// ---- CExt2DirectoryTreeBuilder ----

CExt2DirectoryTreeBuilder::CExt2DirectoryTreeBuilder(int language) : m_iLanguage(language) {}

CExt2DirectoryTreeBuilder::~CExt2DirectoryTreeBuilder() = default;

CFileSystemNode* CExt2DirectoryTreeBuilder::Run(IStorageDevice* volume, IDIRBuildCallback* callback,
                                                uint64_t superBlockSector, int withBitmap) {
  return RunOnWorker(m_bDone, [&] { return Build(volume, callback, superBlockSector, withBitmap); });
}

CFileSystemNode* CExt2DirectoryTreeBuilder::Build(IStorageDevice* volume, IDIRBuildCallback* callback,
                                                  uint64_t superBlockSector, int withBitmap) {
  try {
    CExt2FileSystem fs(volume, superBlockSector);
    return BuildTree(&fs, callback, withBitmap);
  } catch (const std::exception& e) {
    LogExt2Exception(e);
    return nullptr;
  }
}

CFileSystemNode* CExt2DirectoryTreeBuilder::BuildTree(CExt2FileSystem* fs, IDIRBuildCallback* callback,
                                                      int withBitmap) {
  if (fs == nullptr) return nullptr;
  ext2::CCollectorThreadScope collector;
  m_pCallback = callback;
  m_iCancelled = 0;
  m_Loss = {};
  m_Files.clear();
  m_Folders.clear();
  m_BlockBitmap.clear();
  CFileSystemNode* root = CreateRootNode(fs);
  if (withBitmap) m_BlockBitmap.assign(fs->GetSuperBlock().GetBlocksCount(), false);
  try {
    ReadAllInodes(fs);
  } catch (const std::exception& e) {
    LogExt2Exception(e);
  }
  int linked = 0;
  if (!m_iCancelled) {
    CExt2DirectoryTreeLinker linker(&m_Files, &m_Folders, m_iLanguage);
    linked = linker.LinkTree(root, callback);
  }
  if (m_iCancelled || !linked) {
    DeleteUnlinkedNodes(root);
    return nullptr;
  }
  m_Files.clear();
  m_Folders.clear();
  return root;
}

std::string CExt2DirectoryTreeBuilder::MakeRootName(int fileSystemType, const char* volumeName) {
  std::string name = fileSystemType == FS_EXT3 ? "Ext3" : "Ext2";
  if (volumeName == nullptr || volumeName[0] == 0) return name;
  std::string label(volumeName, strnlen(volumeName, 16));
  for (char& c : label)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) c = '_';
  return name + "(" + label + ")";
}

CFileSystemNode* CExt2DirectoryTreeBuilder::CreateRootNode(CExt2FileSystem* fs) {
  auto* props = new CExt2FileProperties();
  props->SetName(MakeRootName(fs->GetFileSystemType(), fs->GetVolumeName()).c_str());
  props->SetAttributes(kExt2AttributeFolder);
  props->SetInodeNumber(kRootInode);
  CFileSystemNode* root = NewFileSystemNode();
  root->SetProperties(props);
  root->SetFileSystemType(fs->GetFileSystemType());
  root->SetClusterGeometry(fs->BlockToSector(0), static_cast<int>(fs->GetSuperBlock().GetSectorsPerBlock()));
  try {
    CExt2Inode rootInode(fs, kRootInode);
    if (rootInode.IsValid()) ReadDirectoryNames(&rootInode, props);
  } catch (const std::exception&) {
    // A root that cannot be read leaves its children nameless, nothing more.
  }
  return root;
}

void CExt2DirectoryTreeBuilder::ReadAllInodes(CExt2FileSystem* fs) {
  CallBegin(m_pCallback, m_iLanguage == 1 ? "Lese Daten" : "Reading files", static_cast<int>(fs->GetGroupCount()));
  const uint32_t perGroup = fs->GetSuperBlock().GetInodesPerGroup();
  uint32_t previousGroup = 0;
  const CExt2InodeIterator end = fs->EndInodes();
  CExt2InodeIterator it = fs->BeginInodes();
  // However the scan ends, the sectors it lost are counted and logged.
  struct LossNote {
    const CExt2InodeIterator& it;
    TreeBuildLoss& loss;
    ~LossNote() {
      loss.inodeTableSectors = it.GetLostSectors().size();
      for (const Ext2LostInodeSector& lost : it.GetLostSectors()) LogLostInodeSector(lost);
    }
  } note{it, m_Loss};
  for (; !(it == end); ++it) {
    CExt2Inode* inode = nullptr;
    try {
      inode = it.GetInode();
    } catch (const std::range_error&) {
      throw;
    } catch (const std::exception&) {
      inode = nullptr;
    }
    if (!PollCancel((it.GetNumber() - 1) / perGroup, &previousGroup)) return;
    if (inode != nullptr && inode->IsValid()) AddInode(inode);
  }
}

bool CExt2DirectoryTreeBuilder::PollCancel(uint32_t group, uint32_t* previousGroup) {
  if (group != *previousGroup) {
    *previousGroup = group;
    CallStep(m_pCallback, 1);
  }
  if (CallIsCancelled(m_pCallback) == -1) {
    m_iCancelled = 1;
    return false;
  }
  return true;
}

void CExt2DirectoryTreeBuilder::AddInode(CExt2Inode* inode) {
  if (inode->IsDirectory()) {
    CFileNode* node = CreateInodeNode(inode);
    ReadDirectoryNames(inode, Ext2Properties(node));
    m_Folders.emplace(GetParentInode(inode), node);
  } else if (m_Files.find(inode->GetNumber()) == m_Files.end()) {
    m_Files.emplace(inode->GetNumber(), CreateInodeNode(inode));
  }
}

CFileNode* CExt2DirectoryTreeBuilder::CreateInodeNode(CExt2Inode* inode) {
  CFileNode* node = NewFileNode();
  node->SetProperties(CreateInodeProperties(inode));
  return node;
}

CExt2FileProperties* CExt2DirectoryTreeBuilder::CreateInodeProperties(CExt2Inode* inode) {
  auto* props = new CExt2FileProperties();
  if (inode->GetNameLength() != 0)
    props->SetName(inode->GetName());
  else
    props->SetName(("Inode_" + std::to_string(inode->GetNumber())).c_str());
  props->SetCreationTime(Ext2TimeToFileTime(inode->GetChangeTime()));
  props->SetModificationTime(Ext2TimeToFileTime(inode->GetModificationTime()));
  props->SetLastAccessTime(Ext2TimeToFileTime(inode->GetAccessTime()));
  props->SetSize(inode->GetSize());
  if (inode->IsDirectory()) {
    props->SetAttributes(kExt2AttributeFolder);
  } else {
    WORD attributes = 0;
    if (inode->IsSizeBeyondAllocation()) attributes |= kExt2AttributeBeyondAllocation;
    IDataRunList* runs = BuildDataRunList(inode);
    // Holes are part of the runs; the mark tells the recovery to write them as zeros.
    for (size_t i = 0; runs && i < runs->GetRunCount(); ++i)
      if (runs->RunAt(i).start == 0) attributes |= kExt2AttributeBeyondAllocation;
    props->SetAttributes(attributes);
    props->SetDataRunList(runs);
  }
  props->SetInodeNumber(inode->GetNumber());
  if (inode->IsDeleted()) props->SetFileState(kFileStateDeleted);
  return props;
}

IDataRunList* CExt2DirectoryTreeBuilder::BuildDataRunList(CExt2Inode* inode) {
  auto* list = new CExt2DataRunList();
  CExt2FileSystem* fs = inode->GetFileSystem();
  // A deleted Ext3 file's map is cleared: its size is known, where its data lay is not.
  // Reading it as one long hole would hand out zeros as the file, so it gets no runs.
  bool mapEmpty = true;
  for (unsigned i = 0; i < 15; ++i) mapEmpty = mapEmpty && inode->GetBlockPointer(i) == 0;
  if (inode->IsSizeBeyondAllocation() && (!inode->IsRegularFile() || (inode->IsDeleted() && mapEmpty)))
    return list;
  std::vector<bool>* bitmap = m_BlockBitmap.empty() ? nullptr : &m_BlockBitmap;
  if (inode->IsRegularFile()) {
    const uint64_t blockSize = fs->GetBlockSize();
    CBlockMapWalk walk(fs, list, bitmap, (inode->GetSize() + blockSize - 1) / blockSize);
    walk.Walk(*inode);
    return list;
  }
  // Links and special files keep text or device numbers where files keep pointers;
  // only the blocks they hold are followed.
  CExt2BlockIterator blocks = inode->BeginBlocks();
  const uint32_t count = inode->GetBlockCount();
  for (uint32_t i = 0; i < count; ++i, ++blocks) {
    uint32_t block = blocks.GetBlockNumber();
    if (block == 0) break;
    list->AddRun(DataRun{block, 1});
    if (bitmap && block < bitmap->size()) (*bitmap)[block] = true;
  }
  return list;
}

void CExt2DirectoryTreeBuilder::ReadDirectoryNames(CExt2Inode* directory, CExt2FileProperties* props) {
  if (props == nullptr) return;
  const CExt2DirEntryIterator end = directory->EndEntries();
  CExt2DirEntryIterator it = directory->BeginEntries();
  struct LossNote {
    const CExt2DirEntryIterator& it;
    uint32_t directory;
    TreeBuildLoss& loss;
    ~LossNote() {
      loss.folderSectors += it.GetLostSectors().size();
      for (uint64_t sector : it.GetLostSectors()) LogLostFolderSector(directory, sector);
    }
  } note{it, directory->GetNumber(), m_Loss};
  for (; !(it == end); ++it) {
    try {
      CExt2Inode child = it.GetInode();
      if (!child.IsValid()) continue;
      const uint32_t length = child.GetNameLength();
      const char* name = child.GetName();
      if ((length == 1 && name[0] == '.') || (length == 2 && name[0] == '.' && name[1] == '.')) continue;
      props->AddChildName(child.GetNumber(), std::string(name, length));
    } catch (const std::exception&) {
      // An entry whose inode cannot be read names nothing.
    }
  }
}

uint32_t CExt2DirectoryTreeBuilder::GetParentInode(CExt2Inode* directory) {
  try {
    const CExt2DirEntryIterator end = directory->EndEntries();
    CExt2DirEntryIterator it = directory->BeginEntries();
    if (it == end) return kRootInode;
    ++it;
    if (it == end) return kRootInode;
    CExt2Inode parent = it.GetInode();
    return parent.IsValid() ? parent.GetNumber() : kRootInode;
  } catch (const std::exception&) {
    return kRootInode;
  }
}

void CExt2DirectoryTreeBuilder::DeleteUnlinkedNodes(CFileNode* root) {
  // Linking may have been cancelled half way: nodes already hang below folders that
  // are still in the maps, so every node reachable from the root or the maps is freed,
  // each once.
  std::vector<CFileNode*> roots{root};
  for (auto& [number, node] : m_Files) roots.push_back(node);
  for (auto& [parent, node] : m_Folders) roots.push_back(node);
  m_Files.clear();
  m_Folders.clear();
  DeleteFileTrees(roots);
}

// ---- CExt2DirectoryTreeLinker ----

CExt2DirectoryTreeLinker::CExt2DirectoryTreeLinker(std::map<uint32_t, CFileNode*>* files,
                                                   std::multimap<uint32_t, CFileNode*>* folders, int language)
    : m_pFiles(files), m_pFolders(folders), m_iLanguage(language) {}

int CExt2DirectoryTreeLinker::LinkTree(CFileNode* root, IDIRBuildCallback* callback) {
  CallBegin(callback, m_iLanguage == 1 ? "Erstelle Verzeichnissbaum..." : "Building directory tree...",
            static_cast<int>(m_pFolders->size()));
  for (auto& [parent, folder] : *m_pFolders) {
    CallStep(callback, 1);
    if (CallIsCancelled(callback) == -1) return 0;
    AttachChildFolders(folder);
    AttachNamedInodes(folder);
  }
  for (auto it = m_pFolders->begin(); it != m_pFolders->end();) {
    if (CExt2FileProperties* p = Ext2Properties(it->second)) p->FreeChildNames();
    it = it->second->GetParent() != nullptr ? m_pFolders->erase(it) : std::next(it);
  }
  AttachOrphans(root);
  return 1;
}

void CExt2DirectoryTreeLinker::AttachChildFolders(CFileNode* folder) {
  auto [first, last] = m_pFolders->equal_range(InodeOf(folder));
  for (auto it = first; it != last; ++it) {
    CFileNode* child = it->second;
    if (child->GetParent() != nullptr || IsSelfOrAncestor(child, folder)) continue;
    AttachWithName(child, folder);
  }
}

void CExt2DirectoryTreeLinker::AttachNamedInodes(CFileNode* folder) {
  CExt2FileProperties* props = Ext2Properties(folder);
  if (props == nullptr || props->GetChildNames() == nullptr) return;
  for (const auto& [number, name] : *props->GetChildNames()) {
    auto file = m_pFiles->find(number);
    if (file == m_pFiles->end()) continue;
    AttachWithName(file->second, folder);
    m_pFiles->erase(file);
  }
  props->FreeChildNames();
}

void CExt2DirectoryTreeLinker::AttachOrphans(CFileNode* root) {
  for (auto& [parent, folder] : *m_pFolders) AttachWithName(folder, root);
  for (auto& [number, file] : *m_pFiles) AttachWithName(file, root);
  if (CExt2FileProperties* p = Ext2Properties(root)) p->FreeChildNames();
}

void CExt2DirectoryTreeLinker::AttachWithName(CFileNode* child, CFileNode* parent) {
  CExt2FileProperties* parentProps = Ext2Properties(parent);
  CExt2FileProperties* childProps = Ext2Properties(child);
  if (parentProps && childProps) {
    std::string name = parentProps->GetChildName(childProps->GetInodeNumber());
    if (!name.empty()) childProps->SetName(name.c_str());
  }
  parent->AddChild(child);
}

// ---- CExt2CompleteRecoveryTreeBuilder ----

CFileSystemNode* CExt2CompleteRecoveryTreeBuilder::Run(CExt2FileSystem* fs, IDIRBuildCallback* callback,
                                                       CRawFileInfoList* rawFiles, int partitionIndex) {
  return RunOnWorker(m_bJobDone, [&] { return Build(fs, callback, rawFiles, partitionIndex); });
}

CFileSystemNode* CExt2CompleteRecoveryTreeBuilder::Build(CExt2FileSystem* fs, IDIRBuildCallback* callback,
                                                         CRawFileInfoList* rawFiles, int partitionIndex) {
  CFileSystemNode* root = BuildTree(fs, callback, 1);
  if (root == nullptr) return nullptr;
  if (CExt2FileProperties* props = Ext2Properties(root)) {
    std::string name = std::to_string(partitionIndex + 1) + " " + props->GetName();
    props->SetName(name.c_str());
  }
  if (CFileSystemNode* raw = BuildExt2RawFileTree(fs, callback, rawFiles, GetBlockBitmap())) root->AddChild(raw);
  return root;
}

CFileSystemNode* BuildExt2RawFileTree(CExt2FileSystem* fs, IDIRBuildCallback* callback, CRawFileInfoList* rawFiles,
                                      const std::vector<bool>& blockBitmap) {
  if (fs == nullptr || rawFiles == nullptr) return nullptr;
  const uint64_t blocks = fs->GetSuperBlock().GetBlocksCount();
  if (blockBitmap.size() < blocks) return nullptr;
  ClusterUseBitMapInfo info;
  info.pBits = &blockBitmap;
  info.u64FirstSector = fs->BlockToSector(0);
  info.dwSectorsPerBit = fs->GetSuperBlock().GetSectorsPerBlock();
  info.u64BitCount = blocks;
  CClusterUseBitMap used(info);
  CRAWFileTreeBuilder builder;
  return builder.Run(fs->GetDevice(), rawFiles->GetIterator(), &used, callback, 0);
}
