/*
 * Builds lists of file analysers and picks from such a list the one that fits a file already
 * found. The shared state is a set of type ids behind a mutex, not the analysers themselves: a
 * rebuild only replaces the ids, and each new list gets fresh objects made from them. Lists handed
 * out earlier therefore keep their content. The order of a list matters, because the lookup falls
 * back to the first analyser with the wanted id.
 */
#include "raw/analyser_registry.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>

#include "devices/storage_device.h"
#include "raw/custom_file_analyser.h"
#include "raw/file_type_table.h"
#include "raw/formats/archive_analysers.h"
#include "raw/formats/archive_help_analysers.h"
#include "raw/formats/document_analysers.h"
#include "raw/formats/image_analysers.h"
#include "raw/formats/image_format_analysers.h"
#include "raw/formats/jpg_analyser.h"
#include "raw/formats/media_analysers.h"
#include "raw/formats/office_analysers.h"
#include "raw/formats/riff_font_analysers.h"
#include "raw/formats/text_analysers.h"
#include "raw/formats/tif_analyser.h"
#include "raw/raw_file_info.h"

namespace {

// The list owns the new object. Returning void lets the switch below write `return Add<T>(l)`.
template <class T>
void Add(RawFileAnalyserList& list) {
  list.push_back(std::make_unique<T>());
}

}  // namespace

namespace {

// The registry's content as the ids it was last rebuilt from; none before the first
// rebuild, when it holds one analyser of every kind.
struct Registry {
  std::mutex lock;
  // Unset and empty differ: unset yields every analyser, while an empty vector, stored when no
  // type is enabled, yields an empty list.
  std::optional<std::vector<int>> ids;
};

// The local static is built on first use, and the language makes that safe when several threads
// arrive at once.
Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

RawFileAnalyserList NewRawFileAnalyserList() {
  std::optional<std::vector<int>> ids;
  {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.lock);
    // Copied under the lock so that the analysers are constructed outside it: a rebuild on another
    // thread neither waits for them nor changes the vector while it is walked.
    ids = r.ids;
  }
  RawFileAnalyserList list;
  if (ids)
    AddRawFileAnalysers(list, &*ids);
  else
    AddAllRawFileAnalysers(list);
  return list;
}

// Takes effect with the next NewRawFileAnalyserList call.
void RebuildRawFileAnalyserList(const std::vector<int>& enabledTypeIds) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.lock);
  r.ids = enabledTypeIds;
}

// Null adds nothing here; it does not mean "all". Analysers are appended in the order of the ids
// and repeats are kept: ids 4 and 8 together add two FileRIFFAnalyser objects.
void AddRawFileAnalysers(RawFileAnalyserList& list, const std::vector<int>* ids) {
  if (!ids) return;
  for (int id : *ids) AddRawFileAnalysersForType(id, list);
}

// Adds each class once, unlike a list built from ids. A new analyser class has to be entered here
// and in the switch below, or it is missing from one of the two kinds of list.
void AddAllRawFileAnalysers(RawFileAnalyserList& l) {
  Add<File3DSAnalyser>(l), Add<File3GPAnalyser>(l), Add<FileASFAnalyser>(l), Add<FileAUAnalyser>(l);
  Add<FileBMPAnalyser>(l), Add<FileCABAnalyser>(l), Add<FileCHMAnalyser>(l), Add<FileCPTAnalyser>(l);
  Add<FileCRWAnalyser>(l), Add<FileDBXAnalyser>(l), Add<FileDWGAnalyser>(l), Add<FileDXFAnalyser>(l);
  Add<FileEMFAnalyser>(l), Add<FileEPSAnalyser>(l), Add<FileFH11Analyser>(l), Add<FileGIFAnalyser>(l);
  Add<FileGZAnalyser>(l), Add<FileHLPAnalyser>(l), Add<FileHTMAnalyser>(l), Add<FileICOAnalyser>(l);
  Add<FileJPGAnalyser>(l), Add<FileLowDocAnalyser>(l), Add<FileLZHAnalyser>(l), Add<FileMDBAnalyser>(l);
  Add<FileMIDAnalyser>(l), Add<FileMNYAnalyser>(l), Add<FileMOVAnalyser>(l), Add<FileMP3Analyser>(l);
  Add<FileMP4Analyser>(l), Add<FileOLEAnalyser>(l), Add<FileONEAnalyser>(l), Add<FilePDFAnalyser>(l);
  Add<FilePNGAnalyser>(l), Add<FilePSDAnalyser>(l), Add<FilePSPAnalyser>(l), Add<FilePSTAnalyser>(l);
  Add<FileRARAnalyser>(l), Add<FileRIFFAnalyser>(l), Add<FileRTFAnalyser>(l), Add<FileSWFAnalyser>(l);
  Add<FileTARAnalyser>(l), Add<FileTIFAnalyser>(l), Add<FileTTFAnalyser>(l), Add<FileUnicodeHTMAnalyser>(l);
  Add<FileWMFAnalyser>(l), Add<FileWPDAnalyser>(l), Add<FileZIPAnalyser>(l), Add<CustomFileAnalyser>(l);
}

// Several ids may share one analyser, and one id may need two, as 21 does: it adds FileOLEAnalyser
// and then FileLowDocAnalyser.
void AddRawFileAnalysersForType(int id, RawFileAnalyserList& l) {
  switch (id) {
    case 1: return Add<File3DSAnalyser>(l);
    case 2: return Add<File3GPAnalyser>(l);
    case 3: return Add<FileOLEAnalyser>(l);
    case 4: return Add<FileRIFFAnalyser>(l);
    case 5: return Add<FilePDFAnalyser>(l);
    case 6: return Add<FileASFAnalyser>(l);
    case 7: return Add<FileAUAnalyser>(l);
    case 8: return Add<FileRIFFAnalyser>(l);
    case 9: return Add<FileBMPAnalyser>(l);
    case 10: return Add<FileCABAnalyser>(l);
    case 11: return Add<FileRIFFAnalyser>(l);
    case 12: return Add<FileCHMAnalyser>(l);
    case 13: return Add<FileRIFFAnalyser>(l);
    case 14: return Add<FileRIFFAnalyser>(l);
    case 15: return Add<FileCPTAnalyser>(l);
    case 16: return Add<FileCRWAnalyser>(l);
    case 17: return Add<FileRIFFAnalyser>(l);
    case 18: return Add<FileICOAnalyser>(l);
    case 19: return Add<FileDBXAnalyser>(l);
    // Ids 20 and 26 add nothing. They need their own cases, since the default would give them a
    // CustomFileAnalyser.
    case 20: return;
    case 21: return Add<FileOLEAnalyser>(l), Add<FileLowDocAnalyser>(l);
    case 22: return Add<FileDWGAnalyser>(l);
    case 23: return Add<FileDXFAnalyser>(l);
    case 24: return Add<FileEMFAnalyser>(l);
    case 25: return Add<FileEPSAnalyser>(l);
    case 26: return;
    case 27: return Add<FileFH11Analyser>(l);
    case 28: return Add<FileGIFAnalyser>(l);
    case 29: return Add<FileGZAnalyser>(l);
    case 30: return Add<FileHLPAnalyser>(l);
    case 31: return Add<FileHTMAnalyser>(l), Add<FileUnicodeHTMAnalyser>(l);
    case 32: return Add<FileICOAnalyser>(l);
    case 33: return Add<FileJPGAnalyser>(l);
    case 34: return Add<FileLZHAnalyser>(l);
    case 35: return Add<FileOLEAnalyser>(l);
    case 36: return Add<FileMIDAnalyser>(l);
    case 37: return Add<FileMDBAnalyser>(l);
    case 38: return Add<FileMNYAnalyser>(l);
    case 39: return Add<FileOLEAnalyser>(l);
    case 40: return Add<FileMOVAnalyser>(l);
    case 41: return Add<FileMP3Analyser>(l);
    case 42: return Add<FileMP4Analyser>(l);
    case 43: return Add<FileOLEAnalyser>(l);
    case 44: return Add<FileOLEAnalyser>(l);
    case 45: return Add<FileONEAnalyser>(l);
    case 46: return Add<FilePDFAnalyser>(l);
    case 47: return Add<FilePNGAnalyser>(l);
    case 48: return Add<FileOLEAnalyser>(l);
    case 49: return Add<FileOLEAnalyser>(l);
    case 50: return Add<FilePSDAnalyser>(l);
    case 51: return Add<FilePSPAnalyser>(l);
    case 52: return Add<FilePSTAnalyser>(l);
    case 53: return Add<FileOLEAnalyser>(l);
    case 54: return Add<FileRARAnalyser>(l);
    case 55: return Add<FileRIFFAnalyser>(l);
    case 56: return Add<FileRTFAnalyser>(l);
    case 57: return Add<FileOLEAnalyser>(l), Add<FileWPDAnalyser>(l);
    case 58: return Add<FileSWFAnalyser>(l);
    case 59: return Add<FileTARAnalyser>(l);
    case 60: return Add<FileTIFAnalyser>(l);
    case 61: return Add<FileTTFAnalyser>(l);
    case 62: return Add<FileOLEAnalyser>(l);
    case 63: return Add<FileRIFFAnalyser>(l);
    case 64: return Add<FileOLEAnalyser>(l), Add<FileWPDAnalyser>(l);
    case 65: return Add<FileOLEAnalyser>(l), Add<FileWPDAnalyser>(l);
    case 66: return Add<FileWMFAnalyser>(l);
    case 67: return Add<FileOLEAnalyser>(l);
    case 68: return Add<FileZIPAnalyser>(l);
    // Any id outside 1 to 68 lands here, zero and negative ones included. The id is not passed on,
    // so three such ids add three analysers constructed alike.
    default: return Add<CustomFileAnalyser>(l);
  }
}

// The result still belongs to the list and is valid only while the list keeps it. Null means that
// no analyser has the file's id.
IRawFileAnalyser* FindRawFileAnalyserFor(const RawFileAnalyserList& list, const CRawFileInfo& file,
                                         IStorageDevice* device) {
  // Both sides are cut to their low 16 bits before comparing, so 0x10005 and 5 count as the same
  // id.
  const auto wanted = static_cast<uint16_t>(file.GetAnalyserId());
  IRawFileAnalyser* first = nullptr;
  int sameId = 0;
  for (const auto& a : list) {
    if (static_cast<uint16_t>(a->GetAnalyserId()) != wanted) continue;
    if (!first) first = a.get();
    ++sameId;
  }
  // With one candidate there is nothing to decide, so the device is not read. Without a device the
  // first candidate has to do.
  if (sameId < 2 || !device) return first;

  // Several formats share the id: the one that still recognises the first sector is
  // the one that found the file. Matching goes to a scratch record, so the stored type
  // and size stay as they were.
  std::array<BYTE, kSectorSize> sector{};
  // An unreadable sector is no reason to fail: the first candidate is returned.
  if (!device->ReadSectors(sector.data(), file.GetStartPosition(), 1)) return first;
  for (const auto& a : list) {
    if (static_cast<uint16_t>(a->GetAnalyserId()) != wanted) continue;
    CRawFileInfo scratch;
    // Made anew for each candidate, so nothing one Match writes is seen by the next.
    scratch.SetStartPosition(file.GetStartPosition());
    try {
      // A Match that throws counts as no match, and the next candidate is tried.
      if (a->Match(sector.data(), &scratch)) return a.get();
    } catch (...) {
    }
  }
  // No candidate recognised the sector, so list order decides.
  return first;
}
