#include "raw/raw_file_tree.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <set>
#include <string>
#include <utility>

#include "devices/storage_device.h"
#include "filetree/advance_settings.h"
#include "filetree/build_callbacks.h"
#include "filetree/cluster_bitmap.h"
#include "filetree/file_node.h"
#include "platform/home.h"
#include "platform/worker.h"
#include "raw/analyser_registry.h"
#include "raw/file_type_table.h"
#include "raw/formats/device_end.h"
#include "raw/raw_file_properties.h"

namespace {

constexpr uint64_t kNoSector = ~uint64_t{0};

std::string RangeName(int first, int last) { return std::to_string(first) + "-" + std::to_string(last); }

// The length of `file` that goes into the tree: the scan's, or measured now from the
// device and capped at the settings' limit. The record keeps size 0 afterwards, so the
// next build measures again. 0 when it cannot be told. `*cut`: the file goes on past the
// device's end, so the length, which ends there, is only its beginning.
uint64_t SizeFor(CRawFileInfo* file, IStorageDevice* device, const RawFileAnalyserList& analysers, bool* cut) {
  *cut = false;
  uint64_t size = file->GetFileSize();
  if (size == 0) {
    if (static_cast<uint16_t>(file->GetAnalyserId()) == 0xFFFF) return 0;
    file->SetCutAtDeviceEnd(false);
    try {
      IRawFileAnalyser* analyser = FindRawFileAnalyserFor(analysers, *file, device);
      if (!analyser) return 0;
      analyser->FindSize(file, device);
      size = file->GetFileSize();
      *cut = file->IsCutAtDeviceEnd();
    } catch (...) {
      size = 0;
    }
    file->SetFileSize(0);
    file->SetCutAtDeviceEnd(false);
    const int64_t limit = GetAdvanceSettings()->i64MaxRawFileSize;
    if (limit > 0 && size > static_cast<uint64_t>(limit)) {
      // Cut by the limit, before the device's end: the length the settings allow.
      size = static_cast<uint64_t>(limit);
      *cut = false;
    }
  }
  // Whatever a header claimed, the file cannot run past the device: what it claims beyond
  // is not there, and the file is not whole.
  if (device) {
    if (file->GetStartPosition() >= device->GetSectorCount()) return 0;
    const uint64_t held = ClampToDeviceEnd(device, file->GetStartPosition(), size);
    if (held < size) *cut = true;
    size = held;
  }
  return size;
}

bool IsSelected(int type) {
  for (int id : GetAdvanceSettings()->vecRawTypeIds)
    if (id == type) return true;
  return false;
}

CRAWFileProperties* PropertiesOf(CFileNode* node) { return static_cast<CRAWFileProperties*>(node->GetProperties()); }

}  // namespace

CRAWFileTreeBuilder::CRAWFileTreeBuilder()
    : m_counters(kRawFileTypeCount, 0), m_typeFolders(kRawFileTypeCount, nullptr),
      m_bGerman(platform::IsGermanLanguage()) {}

CFileSystemNode* CRAWFileTreeBuilder::Run(IStorageDevice* device, IIterator<CRawFileInfo*>* files,
                                          IIsClusterUsed* usedClusters, IDIRBuildCallback* callback, int onThread) {
  if (onThread == 0) return Build(device, files, usedClusters, callback);
  CFileSystemNode* root = nullptr;
  platform::RunWorker("RAW tree build", [&] { root = Build(device, files, usedClusters, callback); });
  return root;
}

CFileSystemNode* CRAWFileTreeBuilder::Build(IStorageDevice* device, IIterator<CRawFileInfo*>* files,
                                            IIsClusterUsed* usedClusters, IDIRBuildCallback* callback) {
  if (!GetAdvanceSettings()->bRecoverRawFiles) return nullptr;
  // A builder may build again. The previous tree now belongs to its caller, who may have
  // freed it: none of its folders or file numbers may carry over into this one.
  std::fill(m_counters.begin(), m_counters.end(), 0);
  std::fill(m_typeFolders.begin(), m_typeFolders.end(), nullptr);
  m_pRoot = MakeRoot();
  if (!files) return std::exchange(m_pRoot, nullptr);

  if (callback) {
    int total = 0;
    for (files->First(); !files->IsDone(); files->Next())
      if (!usedClusters || !usedClusters->IsClusterUsed(files->CurrentItem()->GetStartPosition())) ++total;
    callback->Begin(m_bGerman ? "Erstelle RAW Datenbaum." : "Building RAW file tree.", total);
  }

  // Analysers of this build's own: a scan on another thread may be using the
  // registry's kinds at the same time.
  const RawFileAnalyserList analysers = NewRawFileAnalyserList();
  for (files->First(); !files->IsDone(); files->Next()) {
    CRawFileInfo* file = files->CurrentItem();
    if (callback) callback->IsCancelled();
    if (!file) continue;
    if (usedClusters && usedClusters->IsClusterUsed(file->GetStartPosition())) continue;
    // Measured before the type test: measuring can settle the type (a compound file
    // turns out to be a workbook), and the user's choice is about that type.
    bool cut = false;
    const uint64_t size = SizeFor(file, device, analysers, &cut);
    if (size == 0) continue;
    if (!IsSelected(file->GetFileTypeId())) continue;

    CRawFileInfo placed;
    placed.SetStartPosition(file->GetStartPosition());
    placed.SetFileSize(size);
    placed.SetFileTypeId(file->GetFileTypeId());
    placed.SetAnalyserId(file->GetAnalyserId());
    placed.SetCutAtDeviceEnd(cut);
    AddFileNode(placed);
    if (callback && callback->Step(1) == -1) break;
  }

  FinishRangeNames();
  if (callback) callback->End();
  return std::exchange(m_pRoot, nullptr);
}

CFileSystemNode* CRAWFileTreeBuilder::MakeRoot() {
  CFileSystemNode* root = NewFileSystemNode();
  root->SetClusterGeometry(0, 1);
  root->SetFileSystemType(FS_RAW);
  auto* props = new CRAWFileProperties();
  CRawFileInfo none;
  none.SetStartPosition(kNoSector);
  props->SetFromRawFileInfo(&none);
  props->SetAttributes(kFileAttributeDirectory);
  props->SetName("Raw Files");
  props->SetFlags(kRAWFileStateFolder);
  root->SetProperties(props);
  return root;
}

CFileNode* CRAWFileTreeBuilder::MakeFolderNode(const char* name) {
  CFileNode* node = NewFileNode();
  auto* props = new CRAWFileProperties();
  CRawFileInfo none;
  none.SetStartPosition(kNoSector);
  props->SetFromRawFileInfo(&none);
  props->SetAttributes(kFileAttributeDirectory);
  props->SetName(name);
  props->SetFlags(kRAWFileStateFolder);
  node->SetProperties(props);
  return node;
}

void CRAWFileTreeBuilder::RenameFolder(CFileNode* node, const char* name) { PropertiesOf(node)->SetName(name); }

CFileNode* CRAWFileTreeBuilder::AddTypeFolder(int type) {
  std::string name(GetRawFileTypeDescription(type));
  if (name.empty()) name = GetRawFileTypeCode(type);
  if (name.empty()) name = "Type " + std::to_string(type);
  CFileNode* folder = MakeFolderNode(name.c_str());
  m_pRoot->AddChild(folder);
  m_typeFolders[type] = folder;
  return folder;
}

void CRAWFileTreeBuilder::AddFileNode(const CRawFileInfo& file) {
  const int type = file.GetFileTypeId();
  if (type < 0 || type >= kRawFileTypeCount) return;
  CFileNode* typeFolder = m_typeFolders[type] ? m_typeFolders[type] : AddTypeFolder(type);

  const int n = ++m_counters[type];
  CFileNode* node = NewFileNode();
  auto* props = new CRAWFileProperties();
  props->SetFromRawFileInfo(&file);
  props->SetAttributes(0x20);
  props->SetFlags(0);
  char name[64];
  std::snprintf(name, sizeof name, "FILE%03d.%s", n, std::string(GetRawFileTypeCode(type)).c_str());
  props->SetName(name);
  node->SetProperties(props);

  if (n <= kFilesPerFolder) {
    typeFolder->AddChild(node);
  } else {
    if ((n - 1) % kFilesPerFolder == 0) typeFolder->AddChild(MakeFolderNode(RangeName(n, n + kFilesPerFolder - 1).c_str()));
    typeFolder->GetFirstChild()->AddChild(node);
  }

  if (n == kFilesPerFolder) {
    // The folder of the first 300 becomes the range folder 1-300 under a new type folder.
    m_pRoot->RemoveChild(typeFolder);
    RenameFolder(typeFolder, RangeName(1, kFilesPerFolder).c_str());
    AddTypeFolder(type)->AddChild(typeFolder);
  }
}

void CRAWFileTreeBuilder::FinishRangeNames() {
  for (int type = 0; type < kRawFileTypeCount; ++type) {
    const int n = m_counters[type];
    if (n <= kFilesPerFolder || !m_typeFolders[type]) continue;
    const int first = (n - 1) / kFilesPerFolder * kFilesPerFolder + 1;
    RenameFolder(m_typeFolders[type]->GetFirstChild(), RangeName(first, n).c_str());
  }
}

