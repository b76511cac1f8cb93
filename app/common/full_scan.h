// The steps of a full scan that Complete Recovery and Partition Recovery share: the search
// controllers the settings ask for, the intelligent search over a whole source under its
// dialog, the tree of the carved files, and what follows: the found-partition page, the
// file-selection page, or "No files found!".
#pragma once

#include <list>

#include "app/common/scan_partition_page.h"
#include "app/progress/build_directory.h"
#include "filetree/tree_deleter.h"

class CFileSystemNode;
class CRawFileInfoList;
class CSearchedPartitionInfo;
class IFileSystemSearchController;
class IStorageDevice;
class QWidget;

namespace app {

// "No files found!", and the Partition Recovery full scan's "Vemorant can not find any files on
// this device.".
inline constexpr unsigned kStrNoFilesFound = 61248;
inline constexpr unsigned kStrNothingOnDevice = 61251;

// The search controllers the settings ask for, new: FAT, NTFS and Ext2 unless only carved files
// are wanted, then RAW when carved files are wanted.
void CreateSearchControllers(std::list<IFileSystemSearchController*>& out);
// Reads the whole of `source` with `controllers` under the search dialog, then appends their
// candidates to `results` ranked, highest first, with the best ones that do not overlap marked.
void RunIntelligentSearch(std::list<IFileSystemSearchController*>& controllers, IStorageDevice* source,
                          std::list<CSearchedPartitionInfo*>& results);
// The tree of `rawFiles` ("Raw Files" by type) built under the progress dialog and added below
// `root`; nothing when there is no carved file or the build was cancelled.
void BuildRawFilesTree(CRawFileInfoList* rawFiles, IStorageDevice* device, CFileSystemNode* root);
// The full scan of `device` and what follows it: `scan`'s page with the candidates, or the tree
// of carved files on the file-selection page, or "No files found!". `caller` becomes the
// previous controller of the page shown. False when nothing was found.
// `nothingFoundText` is what it says when neither a file system nor a carved file was found.
bool RunFullScan(IStorageDevice* device, CScanPartitionDeviceSelectControllerBase& scan,
                 IWizardPageController* caller, unsigned nothingFoundText = kStrNoFilesFound);
// Hands a finished tree to the file-selection page (saving the wizard state of the modes that
// keep one), or frees it and says that nothing was found when it is empty. `loss`: what the
// build could not read, said on the page, or below that nothing was found.
void ShowFileTreeOrNothingFound(FileSystemTreePtr root, IWizardPageController* caller, QWidget* owner,
                                unsigned nothingFoundText = kStrNoFilesFound, const TreeBuildLoss& loss = {});
// Next of a found-file-system page: builds the trees of the rows ticked in `page`'s list (one to
// four, else it says `noneText` or `tooManyText`) from `device` under one "Root", under one
// progress dialog whose Cancel frees what was built, and shows the tree. False when it stays.
bool BuildTickedCandidates(CScanPartitionDeviceSelectPage* page, std::list<IFileSystemSearchController*>& controllers,
                           IStorageDevice* device, unsigned noneText, unsigned tooManyText,
                           IWizardPageController* caller);

}  // namespace app
