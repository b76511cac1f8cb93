// Names of the string ids that more than one file uses, or that a call would otherwise take as
// a bare number. A text used by one file only may keep a constant of that file; an id never
// stands as a literal where a text is loaded or a box shown (CTest's StringIds checks it).
#pragma once

#include "ui/base/strings.h"

namespace ui {

// The program's string resources.
inline constexpr unsigned kStrRestoreFailed = 129;        // "Failed to restore last search result."
inline constexpr unsigned kStrImageFileCaption = 130;     // "Image File, " (a row of Complete Recovery)
inline constexpr unsigned kStrImageFileOpen = 131;
inline constexpr unsigned kStrCalculating = 132;
inline constexpr unsigned kStrPreviousRecovery = 133;
inline constexpr unsigned kStrSelectDevice = 135;
inline constexpr unsigned kStrSelectPartition = 143;      // "Select a partition to recover please."
inline constexpr unsigned kStrReturnToDevices = 144;
inline constexpr unsigned kStrNotAnImage = 176;
inline constexpr unsigned kStrImageFormatUnsupported = 181;
inline constexpr unsigned kStrRecover = 189;
inline constexpr unsigned kStrVersionCaption = 193;
inline constexpr unsigned kStrFirstMode = 199;             // 199 to 202: the recovery modes' buttons
inline constexpr unsigned kStrNoFreeSpace = 208;
inline constexpr unsigned kStrOnlineHelp = 212;
inline constexpr unsigned kStrAbout = 213;
inline constexpr unsigned kStrReturnHome = 214;
inline constexpr unsigned kStrAbortBuilding = 216;
inline constexpr unsigned kStrUpdateCheckFailed = 217;
inline constexpr unsigned kStrUpdateAvailable = 218;
inline constexpr unsigned kStrUpdateNewest = 219;
inline constexpr unsigned kStrHyperlinkFailed = 238;
inline constexpr unsigned kStrExitNow = 242;
inline constexpr unsigned kStrFileNotRecovered = 245;
inline constexpr unsigned kStrQuitRecovering = 246;
inline constexpr unsigned kStrImageFilePrefix = 280;      // "Image File, " (a row of the other modes)
inline constexpr unsigned kStrImageInvalid = 283;
inline constexpr unsigned kStrImageDestroyed = 284;
inline constexpr unsigned kStrIgnoreBadSectors = 298;
inline constexpr unsigned kStrEnglish = 301;
inline constexpr unsigned kStrDeutsch = 302;
inline constexpr unsigned kStrSaveLanguageFailed = 303;
inline constexpr unsigned kStrRestartForLanguage = 304;
inline constexpr unsigned kStrMemoryProblem = 307;
inline constexpr unsigned kStrPartition = 322;
inline constexpr unsigned kStrColumnFileName = 323;       // 323 to 328: the file list's columns
inline constexpr unsigned kStrColumnFileSize = 324;
inline constexpr unsigned kStrColumnFileType = 325;
inline constexpr unsigned kStrColumnModified = 326;
inline constexpr unsigned kStrColumnCreated = 327;
inline constexpr unsigned kStrColumnAccessed = 328;
inline constexpr unsigned kStrRecoveryCommand = 329;
inline constexpr unsigned kStrPreviewCommand = 330;
inline constexpr unsigned kStrSize = 331;
inline constexpr unsigned kStrLayoutOfDisk = 336;
inline constexpr unsigned kStrLayoutOfVolume = 337;
inline constexpr unsigned kStrLayoutOfImage = 338;
inline constexpr unsigned kStrPathInvalid = 345;
inline constexpr unsigned kStrProgramTitle = 349;
inline constexpr unsigned kStrPropertyName = 355;
inline constexpr unsigned kStrPropertyValue = 356;
inline constexpr unsigned kStrScanningSystem = 374;
inline constexpr unsigned kStrRestartManually = 375;
inline constexpr unsigned kStrManyFilesWait = 391;
inline constexpr unsigned kStrListView = 392;
inline constexpr unsigned kStrThumbnailView = 393;
inline constexpr unsigned kStrTryCompleteRecovery = 396;  // the hint of Deleted File Recovery
inline constexpr unsigned kStrImageFilter = 399;
inline constexpr unsigned kStrStateFileFilter = 400;      // "Recovery State File(*.rsf)|*.rsf||"
inline constexpr unsigned kStrSelectPartitionToRecover = 61230;
inline constexpr unsigned kStrMemoryRawHint = 61240;
inline constexpr unsigned kStrExitLosesResults = 61247;
inline constexpr unsigned kStrNoFilesTryComplete = 61249;
// Deleted File Recovery's refusal of an NTFS or a FAT volume whose sectors are not 512 bytes,
// which Complete Recovery reads whatever their sector size. %1: the boot sector's bytes per
// sector.
inline constexpr unsigned kStrNTFSSectorSizeReadByComplete = 110460;
inline constexpr unsigned kStrFATSectorSizeReadByComplete = 500600;
// A FAT or NTFS volume of larger sectors whose counts do not fit 512-byte units.
inline constexpr unsigned kStrSectorSizeCountsNotRead = 500950;
inline constexpr unsigned kStrAlreadyRunning = 61252;

// Texts of the dialogs' controls.
inline constexpr unsigned kStrDialogCaption = kTemplateText + 105;
inline constexpr unsigned kStrBuildingDirectory = kTemplateText + 135;
inline constexpr unsigned kStrScanPartitionPropertiesTitle = kTemplateText + 319;
inline constexpr unsigned kStrCheckingVersion = kTemplateText + 312;
inline constexpr unsigned kStrProperties = kTemplateText + 333;
inline constexpr unsigned kStrStatesTitle = kTemplateText + 362;
inline constexpr unsigned kStrAboutTitle = kTemplateText + 396;
inline constexpr unsigned kStrDontShowAgain = kTemplateText + 446;
inline constexpr unsigned kStrOk = kTemplateText + 1000;
inline constexpr unsigned kStrCancel = kTemplateText + 1001;
inline constexpr unsigned kStrYes = kTemplateText + 1002;
inline constexpr unsigned kStrNo = kTemplateText + 1003;
inline constexpr unsigned kStrProductName = kTemplateText + 1176;
inline constexpr unsigned kStrProductDescription = kTemplateText + 1177;
inline constexpr unsigned kStrFilesSavedIn = kTemplateText + 1194;
inline constexpr unsigned kStrHomeButton = kTemplateText + 1310;
inline constexpr unsigned kStrBackButton = kTemplateText + 1311;
inline constexpr unsigned kStrNextButton = kTemplateText + 1312;
inline constexpr unsigned kStrMenu = kTemplateText + 1313;
inline constexpr unsigned kStrHomeUnusable = kTemplateText + 1390;
inline constexpr unsigned kStrCancelling = kTemplateText + 1391;
inline constexpr unsigned kStrNoDisplay = kTemplateText + 1392;
inline constexpr unsigned kStrConfirmCancel = kTemplateText + 2220;  // the disk image wizards' "OK"
inline constexpr unsigned kStrKeepGoing = kTemplateText + 2221;      // and "Cancel" of that question
inline constexpr unsigned kStrCannotPreview = kTemplateText + 3036;
inline constexpr unsigned kStrOptionsButton = kTemplateText + 13010;
inline constexpr unsigned kStrRefresh = kTemplateText + 13011;
inline constexpr unsigned kStrDiskImages = kTemplateText + 13012;
inline constexpr unsigned kStrImportState = kTemplateText + 13050;

// The sheet's footer.
inline constexpr unsigned kStrFooter = kBannerText + 148;

}  // namespace ui
