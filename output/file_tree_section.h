// The rebuilt file tree in a recovery-state stream: nodes breadth-first, each folder's
// children last-first (so prepending on load restores the order), every node followed
// by its properties with their kind.
#pragma once

#include "filetree/rs_data.h"
#include "platform/wintypes.h"

class CFileNode;
class CFileSystemNode;
class IFileProperties;
class IDIRBuildCallback;

// {D208F26C-078C-4E34-9D71-D91F535F7B57}
extern const GUID kFileTreeSectionId;

// FALSE for a null root. Stream errors are logged and passed on as CRSException.
// progress may be null; it only hears positions from 41 to 90.
BOOL SaveFileTreeSection(CFileSystemNode* root, IRSData* writer, IDIRBuildCallback* progress);
// The whole tree, or null when the section does not start with a file-system node.
// Never a partial tree: on a stream error, an unknown node tag or properties kind,
// what was built is freed and CRSException passed on.
CFileSystemNode* LoadFileTreeSection(IRSData* reader, IDIRBuildCallback* progress);

void SaveFilePropertiesWithKind(IFileProperties* properties, IRSData* writer);
// Throws CRSException 5 for a kind other than NTFS, FAT, Ext2 or RAW: what follows it
// cannot be read.
IFileProperties* LoadFilePropertiesWithKind(IRSData* reader);

// Frees a loaded tree: every node and its properties.
void FreeLoadedFileTree(CFileNode* root);
