// The rebuilt directory tree every recovery mode fills: plain nodes for files and
// folders, and file-system nodes at the roots, which also keep the cluster geometry
// and the selection statistics the user interface shows.
//
// A node owns neither its children nor its properties: the owner of a tree collects
// every node, deletes each node's properties and then the node.
#pragma once

#include <cstdint>
#include <memory>

#include "filetree/tree_arena.h"
#include "platform/wintypes.h"

class IFileProperties;
class IRSData;

// Figures over the files (not folders) of a subtree. Saved in recovery-state streams
// as 40 bytes in this field order.
struct FileTreeStatistics {
  uint32_t dwFiles;
  uint32_t dwCheckedFiles;
  uint64_t u64TotalSize;
  uint64_t u64CheckedSize;
  uint32_t dwCompressedFiles;
  uint32_t dwCheckedCompressedFiles;
  uint32_t dwEncryptedFiles;
  uint32_t dwCheckedEncryptedFiles;
};
static_assert(sizeof(FileTreeStatistics) == 40);

class CFileNode {
 public:
  CFileNode() = default;
  virtual ~CFileNode();
  CFileNode(const CFileNode&) = delete;
  CFileNode& operator=(const CFileNode&) = delete;
  // From the arena of the building thread, if any (tree_arena.h); freed by delete as ever.
  static void* operator new(size_t size) { return AllocateTreeObject(size); }
  static void operator delete(void* node, size_t size) noexcept { FreeTreeObject(node, size); }

  virtual BOOL IsFileSystemNode() { return FALSE; }
  // The geometry of the nearest file-system node above this one; 0 (both outputs 0)
  // without one.
  virtual BOOL GetClusterGeometry(uint64_t* clusterBaseSector, int* sectorsPerCluster);
  // The type of this node or of the nearest file-system node above it; FS_NONE without.
  virtual int GetFileSystemType();
  // A plain node stores nothing of its own.
  virtual BOOL SaveToStream(IRSData* writer);
  virtual BOOL LoadFromStream(IRSData* reader);

  // Prepends a free node (one without a parent) to the children.
  CFileNode* AddChild(CFileNode* child);
  // Unlinks `child` with its own subtree; 0 when it is not a child of this node.
  BOOL RemoveChild(CFileNode* child);

  CFileNode* GetParent() const { return m_pParent; }
  CFileNode* GetFirstChild() const { return m_pFirstChild; }
  CFileNode* GetNextSibling() const { return m_pNextSibling; }
  IFileProperties* GetProperties() const { return m_pProperties; }
  void SetProperties(IFileProperties* properties) { m_pProperties = properties; }
  void* GetUserData() const { return m_pUserData; }
  void SetUserData(void* data) { m_pUserData = data; }

 private:
  friend class CheckCounts;

  CFileNode* m_pParent = nullptr;
  CFileNode* m_pFirstChild = nullptr;
  CFileNode* m_pNextSibling = nullptr;
  IFileProperties* m_pProperties = nullptr;
  void* m_pUserData = nullptr;  // a builder's bookkeeping; never read or freed here
  // Of the children with properties: how many are checked or partly checked, and how many
  // are not checked, so that a tick re-derives each ancestor in one step rather than from
  // all its children. kNotCounted until first needed, and again when children come or go.
  static constexpr uint32_t kNotCounted = UINT32_MAX;
  uint32_t m_uTickedChildren = 0;
  uint32_t m_uUncheckedChildren = kNotCounted;
};

class CFileSystemNode : public CFileNode {
 public:
  static constexpr size_t kVolumeInfoSize = 264;
  static constexpr unsigned kMaxNameLength = 40;

  CFileSystemNode() = default;
  ~CFileSystemNode() override;

  BOOL IsFileSystemNode() override { return TRUE; }
  BOOL GetClusterGeometry(uint64_t* clusterBaseSector, int* sectorsPerCluster) override;
  int GetFileSystemType() override { return m_iFileSystemType; }
  BOOL SaveToStream(IRSData* writer) override;
  // Throws CRSException 5 when the stored name is longer than a root's name can be.
  BOOL LoadFromStream(IRSData* reader) override;

  virtual void SetClusterGeometry(uint64_t clusterBaseSector, int sectorsPerCluster);
  virtual void SetFileSystemType(int code);
  virtual void GetVolumeInfo(void* out);
  virtual void SetVolumeInfo(const void* in);
  // Ticks `node` and its subtree (or unticks them when it was ticked), then brings the
  // ancestors' states and the file-system nodes' statistics in line. With nodeOnly
  // only the node's own state changes.
  virtual BOOL ToggleCheckState(CFileNode* node, BOOL nodeOnly);
  virtual int SetNodeMark(CFileNode* node, BYTE mark);
  virtual BOOL GetStatistics(FileTreeStatistics* out);
  virtual BOOL RecomputeStatistics();

  // Null when unnamed.
  const char* GetName() const { return m_pszName.get(); }
  unsigned GetNameLength() const { return m_uNameLength; }
  // Keeps at most 40 bytes, never cutting a UTF-8 sequence; null unnames the node.
  void SetName(const char* name);
  // Folder states from their children, then the statistics; after filtering or
  // loading, when ticks did not go through ToggleCheckState.
  BOOL RefreshCheckStates();
  // Moves the checked figures by a subtree whose files all became checked (add) or
  // unchecked (remove); `delta` holds the subtree's figures from before the change.
  BOOL AdjustSelectionStatistics(const FileTreeStatistics& delta, BOOL add);

 private:
  FileTreeStatistics m_Statistics{};
  // Only bytes 4..7 mean anything: non-zero marks a derived view that borrows its
  // leaf properties from another tree. Not saved.
  BYTE m_VolumeInfo[kVolumeInfoSize] = {};
  uint64_t m_u64ClusterBaseSector = 0;
  int m_iSectorsPerCluster = 0;
  int m_iFileSystemType = 7;  // FS_NONE
  std::unique_ptr<char[]> m_pszName;
  unsigned m_uNameLength = 0;
};

CFileNode* NewFileNode();
CFileNode* CreateFileNode();
CFileSystemNode* NewFileSystemNode();
CFileSystemNode* CreateFileSystemNode();
// Delete one node (not its children, not its properties); null is ignored.
void DeleteFileNode(CFileNode* node);
void SafeDeleteNode(CFileNode* node);
void DeleteFileSystemNode(CFileSystemNode* node);
void SafeDeleteFileSystemNode(CFileSystemNode* node);

// What a statistics walk fills and, when bSetCheck is on, the state it gives every node.
struct FileTreeWalkContext {
  FileTreeStatistics stats{};
  BOOL bSetCheck = FALSE;
  BYTE byNewState = 0;
};

// Visits root and its subtree level by level, children in chain order.
void WalkFileTreeBreadthFirst(CFileNode* root, FileTreeWalkContext* context);
void AccumulateNodeStatistics(FileTreeWalkContext* context, CFileNode* node);
// Counts the subtree as it was; with setCheck every node of it then takes newState.
BOOL ComputeTreeStatistics(CFileNode* root, FileTreeStatistics* out, BOOL setCheck, BYTE newState);
// Sets every folder of the subtree from its direct children, deepest first.
BOOL UpdateFolderCheckStates(CFileNode* node);
// Sets `node` from its direct children and, on a file-system node, moves its figures.
BOOL UpdateAncestorCheckState(CFileNode* node, const FileTreeStatistics& delta, BOOL add);
// The counts a folder's state is derived from: its children with properties that are
// checked or partly checked (`ticked`) and that are not checked (`unchecked`). FALSE when
// they are not counted at the moment (they are counted when next needed).
BOOL GetChildCheckCounts(CFileNode* node, uint32_t* ticked, uint32_t* unchecked);
