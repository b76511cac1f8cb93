// Users' own file types: small "*.fhs" scripts in the home folder's CustomFileScript
// folder, each naming one type and the bytes that stand at fixed offsets of its first
// sector. Files of these types are recognised and counted, but their length is never
// known, so they never reach the tree of carved files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "raw/raw_file_analyser.h"

struct CustomSignature {
  uint32_t offset = 0;  // 0 to 496
  uint32_t length = 0;  // 1 to 16
  uint8_t bytes[260] = {};
};

// Reader and validator of one script. Scripts are at most 1,024 bytes of lines ended by
// CR LF; every line must be a REMARK, FILEINFO or FILESIGN line.
class CScriptProcess {
 public:
  static constexpr size_t kMaxScriptBytes = 1024;

  // Reads the script (never writes it). False when it cannot be read.
  bool Open(const std::filesystem::path& path);
  void Close();
  // False when not open, longer than 1,024 bytes, or when any line is invalid.
  bool Validate() const;
  // Line `index` (CR LF separated), trimmed of spaces and tabs; nullopt past the last.
  std::optional<std::string> GetLine(size_t index) const;
  // The type name of the first FILEINFO line; nullopt without a valid one.
  std::optional<std::string> GetFileInfo() const;
  // From line *line on, the next FILESIGN line's signature; *line moves past it.
  // False when no FILESIGN line remains or the one found does not parse.
  bool GetNextSignature(size_t* line, CustomSignature* out) const;

  // The rules of single lines, open to tests.
  static bool ValidateLine(std::string_view line);
  static std::string GetSectionName(std::string_view line);
  static std::string GetKeyValue(std::string_view line, std::string_view key);
  static std::optional<std::string> ParseFileInfoLine(std::string_view line);
  static std::optional<CustomSignature> ParseSignatureLine(std::string_view line);
  // "0x" and 1 to 8 hex digits.
  static std::optional<uint32_t> ParseHexNumber(std::string_view text);

 private:
  bool m_bOpen = false;
  bool m_bTooLong = false;
  std::string m_text;
};

// One loaded user type.
class CCustomHeader {
 public:
  // False when the script cannot be read, does not validate or names no type.
  bool Load(const std::filesystem::path& path);
  // True when every signature matches the 512-byte sector; never for a type without one.
  bool Match(const uint8_t* sector) const;
  const std::string& GetName() const { return m_name; }
  const std::vector<CustomSignature>& GetSignatures() const { return m_signatures; }

 private:
  std::string m_name;
  std::vector<CustomSignature> m_signatures;
};

// Every type loaded from one folder, in the order of the scripts' file names.
class CCustomHeaderManage {
 public:
  // Replaces what is loaded; true when the folder held any script (a regular "*.fhs"
  // file) at all.
  bool LoadFolder(const std::filesystem::path& folder);
  // The name of the first loaded type that matches the sector.
  const std::string* Match(const uint8_t* sector) const;
  void Clear() { m_headers.clear(); }
  size_t GetCount() const { return m_headers.size(); }

 private:
  std::vector<std::unique_ptr<CCustomHeader>> m_headers;
};

class CustomFileAnalyser final : public IRawFileAnalyser {
 public:
  // Loads the scripts of GetScriptFolder() anew.
  CustomFileAnalyser();

  // Lengths of user types are never known.
  BOOL FindSize(CRawFileInfo* file, IStorageDevice* device) override;
  // On a match, gives the type's name a user type id (from 1000 on, the same id for the
  // same name for the whole run). No match when all user ids are taken.
  BOOL Match(const BYTE* sector, CRawFileInfo* file) override;

  static std::filesystem::path GetScriptFolder();
  size_t GetTypeCount() const { return m_types.GetCount(); }

 private:
  CCustomHeaderManage m_types;
};
