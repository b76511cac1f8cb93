// Properties of the folders the interface makes itself (the "Root" above the found file
// systems): plain values that the creator fills as one record.
#pragma once

#include <cstdint>

#include "filetree/file_properties.h"

namespace ui {

struct MyFilePropertiesRecord {
  char name[260];
  uint16_t nameLength;
  uint64_t size;
  uint16_t attributes;
  FILETIME creationTime;
  FILETIME modificationTime;
  FILETIME lastAccessTime;
  uint16_t fileState;
  uint8_t checkState;
  int32_t mark;
  int32_t validMask;
};

class CMyFileProperties : public IFileProperties {
 public:
  // All zeros: an unnamed, unticked file with no valid properties.
  CMyFileProperties();

  int GetNameLength() override { return record.nameLength; }
  const char* GetName() override { return record.name; }
  uint64_t GetSize() override { return record.size; }
  WORD GetAttributes() override { return record.attributes; }
  FILETIME* GetCreationTime(FILETIME* out) override { return &(*out = record.creationTime); }
  FILETIME* GetModificationTime(FILETIME* out) override { return &(*out = record.modificationTime); }
  FILETIME* GetLastAccessTime(FILETIME* out) override { return &(*out = record.lastAccessTime); }
  WORD GetFileState() override { return record.fileState; }
  BYTE GetCheckState() override { return record.checkState; }
  void SetCheckState(BYTE state) override { record.checkState = state; }
  // These folders have no content on any device.
  IDataRunList* CreateDataRunList() override { return nullptr; }
  int GetValidMask() override { return record.validMask; }
  BYTE GetMark() override { return static_cast<BYTE>(record.mark); }
  // Answers the mark it replaces.
  int SetMark(BYTE mark) override;
  // They live only as long as the interface shows them: nothing is saved or loaded.
  void SaveToStream(IRSData*) override {}
  int GetPropertiesKind() override { return kPropertiesUser; }
  void LoadFromStream(IRSData*) override {}

  // Names the record, cut at a whole UTF-8 character to fit the name field.
  void SetName(const char* name);

  MyFilePropertiesRecord record;
};

// A new, zeroed object; the caller owns it and fills its record.
CMyFileProperties* CreateMyFileProperties();

}  // namespace ui
