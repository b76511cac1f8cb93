// Test properties: plain fields behind IFileProperties, for building small trees.
#pragma once

#include <cstdint>
#include <string>

#include "filetree/file_properties.h"

namespace testsupport {

// Answers the tree's questions about a file from public fields read afresh on each call, so a test
// can change a field after construction and the next getter reports it. Saving and loading do
// nothing and no data run list is given, so it serves tests of names, sizes, states and selection,
// not of file contents.
class SimpleFileProperties : public IFileProperties {
 public:
  SimpleFileProperties(std::string name, uint64_t size, WORD attributes = 0, WORD state = 0)
      : name(std::move(name)), size(size), attributes(attributes), state(state) {}

  static SimpleFileProperties Folder(std::string name) { return SimpleFileProperties(std::move(name), 0, kFileAttributeDirectory); }

  // Counts bytes, not letters: a name holding one "ü" in UTF-8 counts two for it.
  int GetNameLength() override { return static_cast<int>(name.size()); }
  // Points into `name`, so changing that string or destroying the object makes the pointer stale.
  const char* GetName() override { return name.c_str(); }
  uint64_t GetSize() override { return size; }
  WORD GetAttributes() override { return attributes; }
  // Fills the caller's structure and returns that same pointer, so `out` must not be null.
  FILETIME* GetCreationTime(FILETIME* out) override { return &(*out = created); }
  FILETIME* GetModificationTime(FILETIME* out) override { return &(*out = modified); }
  FILETIME* GetLastAccessTime(FILETIME* out) override { return &(*out = accessed); }
  WORD GetFileState() override { return state; }
  BYTE GetCheckState() override { return check; }
  void SetCheckState(BYTE s) override { check = s; }
  IDataRunList* CreateDataRunList() override { return nullptr; }
  int GetValidMask() override { return validMask; }
  BYTE GetMark() override { return mark; }
  int SetMark(BYTE m) override {
    mark = m;
    return 1;
  }
  void SaveToStream(IRSData*) override {}
  int GetPropertiesKind() override { return kPropertiesUser; }
  void LoadFromStream(IRSData*) override {}

  std::string name;
  uint64_t size;
  WORD attributes;
  WORD state;
  BYTE check = kCheckUnchecked;
  BYTE mark = 0;
  int validMask = 0xFF;
  FILETIME created{}, modified{}, accessed{};
};

}  // namespace testsupport
