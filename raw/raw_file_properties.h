// The properties of a carved file (or of a folder of the carved-files tree): a name, a
// size and one run that covers the file from its first sector on.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "filetree/file_properties.h"
#include "filetree/packed_data_runs.h"
#include "platform/wintypes.h"

class CRawFileInfo;

// The file state of the folders the carved-files tree makes.
inline constexpr BYTE kRAWFileStateFolder = 16;

class CRAWFileProperties final : public IFileProperties {
 public:
  // A name's length plus its NUL is kept in one byte.
  static constexpr size_t kMaxNameLength = 254;

  CRAWFileProperties() = default;

  // The name's length plus one (its NUL), as stored.
  int GetNameLength() override { return m_bNameLength; }
  const char* GetName() override { return m_strName.c_str(); }
  uint64_t GetSize() override { return m_u64Size; }
  WORD GetAttributes() override { return m_wAttributes; }
  FILETIME* GetCreationTime(FILETIME* out) override { return &(*out = FILETIME{}); }
  FILETIME* GetModificationTime(FILETIME* out) override { return &(*out = FILETIME{}); }
  FILETIME* GetLastAccessTime(FILETIME* out) override { return &(*out = FILETIME{}); }
  WORD GetFileState() override { return m_bFileState; }
  BYTE GetCheckState() override { return m_bCheckState; }
  void SetCheckState(BYTE state) override { m_bCheckState = state; }
  IDataRunList* CreateDataRunList() override;
  int GetValidMask() override { return 0x1C7; }
  BYTE GetMark() override { return m_bMark; }
  int SetMark(BYTE mark) override {
    m_bMark = mark;
    return 1;
  }
  // kPastSourceEnd for a file whose length ran past the end of the device it was carved from,
  // and which is therefore only its beginning; else kNone.
  MetadataDamage GetMetadataDamage() override { return m_eDamage; }
  // u8 name length (NUL counted), the name and its NUL, u64 size, u16 attributes, u8
  // file state, then the packed runs (an empty packed list when there are none). The file
  // state's top bit (kSavedCutBit) saves kPastSourceEnd: the states this kind makes are 0
  // and 16, and a state saved without the bit loads as before.
  void SaveToStream(IRSData* writer) override;
  int GetPropertiesKind() override { return kPropertiesRAW; }
  void LoadFromStream(IRSData* reader) override;
  // A file: its name, the sector its runs count from and its run. A folder: nothing.
  void AppendPropertyRows(CFileNode* node, CPropertyRows& rows) override;

  // Names longer than 254 bytes are cut at a character boundary.
  void SetName(const char* name);
  void SetAttributes(WORD attributes) { m_wAttributes = attributes; }
  void SetFlags(BYTE state) { m_bFileState = state; }
  // Size from the record and one run of ceil(size / 512) sectors from its start sector;
  // a record of size 0 gives no run. A record cut at the device end gives kPastSourceEnd.
  void SetFromRawFileInfo(const CRawFileInfo* file);

 private:
  BYTE m_bNameLength = 0;
  std::string m_strName;
  uint64_t m_u64Size = 0;
  WORD m_wAttributes = 0;
  BYTE m_bCheckState = 0;
  BYTE m_bMark = 0;
  BYTE m_bFileState = 0;
  MetadataDamage m_eDamage = MetadataDamage::kNone;
  std::unique_ptr<CPackedDataRunList> m_pRuns;

  static constexpr BYTE kSavedCutBit = 0x80;
};

// A new object with every field 0 (the recovery-state loader's factory for kind 3).
CRAWFileProperties* CreateRAWFileProperties();
