// One file's metadata as every reader of a rebuilt tree sees it, whatever file system
// (or carving) produced it. Each file system supplies its own implementation.
#pragma once

#include <cstdint>

#include "platform/wintypes.h"

class CFileNode;
class CPackedDataRunList;
class CPropertyRows;
class IDataRunList;
class IRSData;

// Attribute bits the tree itself gives meaning to; the other bits are the file
// system's own flags.
inline constexpr WORD kFileAttributeDirectory = 0x0010;
inline constexpr WORD kFileAttributeEncrypted = 0x0040;
inline constexpr WORD kFileAttributeCompressed = 0x0800;

// File-state flags; 0 is an ordinary existing file. File systems add their own
// (FAT 9 for made-up folders, NTFS 8 for lost-file folders, RAW 16 for its root).
inline constexpr WORD kFileStateDeleted = 0x01;
inline constexpr WORD kFileStateLost = 0x02;
inline constexpr WORD kFileStateCrossLink = 0x04;
inline constexpr WORD kFileStateTemp = 0x08;

// Why the file system cannot vouch for a file's content although it lists the file. The
// writer still writes what the metadata gives, but lists the file as incomplete for this
// reason rather than counting it whole.
enum class MetadataDamage : BYTE {
  kNone = 0,
  kUnsoundChain = 1,  // its FAT chain is broken: the clusters past its sound part are guessed
  kTornRecord = 2,    // a sector of its MFT record failed its update-sequence check
  kStaleRecord = 3,   // its MFT record's first sector is older than the rest: maybe an earlier version
  kMapGap = 4,        // part of its data's map lay in a file record that could not be read
  // A deleted file some of whose space a live file now holds: on a healthy volume too, and
  // worth saying, since those bytes are the other file's.
  kSpaceReused = 5,
  kOutsideVolume = 6,  // its map points outside its volume's data: those parts are holes
  kSharedSpace = 7,    // another live file (or folder) claims the same clusters or blocks
  kMapDamaged = 8,     // its map, in a record that read soundly, does not add up: parts are holes
  kNoDataAttribute = 9,  // its data attribute is missing or unreadable although its record is sound
  kSizeDisagrees = 10,   // its recorded size does not agree with the data its map names
  kGuessOverUsed = 11,   // a deleted file's guess skipped clusters that read used though no file holds them
  kPastSourceEnd = 12,   // a carved file whose length runs past the end of the source: cut there
  kBadClusterMarked = 13,  // a deleted file's own first cluster is marked bad: taken all the same
  // A deleted file's guess skipped clusters that live files hold now: it may miss what lay
  // there (on a healthy volume it is often whole), but no other file's bytes were written.
  kReusedSpaceSkipped = 19,
  // Its map is in a form this reader does not read (an Ext4 extent tree): nothing of it is written.
  kUnreadMapForm = 15,
  // Its inode lies in a block a committed journal transaction changed, but that transaction
  // could not be replayed: what was read is an earlier version.
  kStaleInode = 29,
  // A deleted Ext inode whose size and map its file system cleared when it deleted it: nothing
  // says where its data lay, or how much there was.
  kClearedAtDeletion = 30,
  // Its size reads 0 although its map still names data (a deletion or a cut caught half way):
  // the map is all there is to go by.
  kSizeCleared = 31,
};

// Check states: files take unchecked or checked, folders all three.
inline constexpr BYTE kCheckUnchecked = 0;
inline constexpr BYTE kCheckPartial = 1;
inline constexpr BYTE kCheckChecked = 2;

// Which properties a kind fills; readers show and compare only those.
inline constexpr int kValidName = 0x01;
inline constexpr int kValidSize = 0x02;
inline constexpr int kValidAttributes = 0x04;
inline constexpr int kValidCreationTime = 0x08;
inline constexpr int kValidModificationTime = 0x10;
inline constexpr int kValidLastAccessTime = 0x20;
inline constexpr int kValidFileState = 0x40;

// The kind code stored before each properties object of a saved tree.
enum FilePropertiesKind : int {
  kPropertiesNTFS = 0,
  kPropertiesFAT = 1,
  kPropertiesExt2 = 2,
  kPropertiesRAW = 3,
  kPropertiesUser = 4,  // lives only in the user interface; saves nothing
};

class IFileProperties {
 public:
  virtual ~IFileProperties() = default;
  // Length of the name in bytes.
  virtual int GetNameLength() = 0;
  // Zero-terminated UTF-8.
  virtual const char* GetName() = 0;
  virtual uint64_t GetSize() = 0;
  virtual WORD GetAttributes() = 0;
  // Each fills `out` and returns it.
  virtual FILETIME* GetCreationTime(FILETIME* out) = 0;
  virtual FILETIME* GetModificationTime(FILETIME* out) = 0;
  virtual FILETIME* GetLastAccessTime(FILETIME* out) = 0;
  virtual WORD GetFileState() = 0;
  virtual BYTE GetCheckState() = 0;
  // Stores the value only; keeping folders consistent with their children is the
  // tree's job.
  virtual void SetCheckState(BYTE state) = 0;
  // A new list unpacked from the stored runs, owned by the caller; null when the file
  // has none.
  virtual IDataRunList* CreateDataRunList() = 0;
  virtual int GetValidMask() = 0;
  // kNone unless the file system found the file's own metadata damaged.
  virtual MetadataDamage GetMetadataDamage() { return MetadataDamage::kNone; }
  // Kinds that say damage keep it; the others let it go.
  virtual void SetMetadataDamage(MetadataDamage /*damage*/) {}
  // A value for the user interface's own use; 0 at first.
  virtual BYTE GetMark() = 0;
  virtual int SetMark(BYTE mark) = 0;
  // The kind's own fields followed by its packed runs, into the open section.
  virtual void SaveToStream(IRSData* writer) = 0;
  virtual int GetPropertiesKind() = 0;
  // Reads what SaveToStream wrote into a freshly built object of the same kind.
  virtual void LoadFromStream(IRSData* reader) = 0;
  // The rows a properties list shows for `node`, whose properties these are. A kind
  // describes itself only under a root of its own file system (a borrowed copy in a
  // tree without one shows nothing); kinds with nothing to show keep this.
  virtual void AppendPropertyRows(CFileNode* /*node*/, CPropertyRows& /*rows*/) {}
};
