/*
 * Turns the users' scripts into signatures and compares them with sectors. Constructing a
 * CustomFileAnalyser reads the script folder once: each script passes through CScriptProcess,
 * which must open and validate the whole text before the type name and the signatures are taken
 * from it. What was loaded stays in memory, so a later Match only compares bytes and then has the
 * first matching type's name turned into a numeric id by the file type table. A script that breaks
 * one rule is dropped whole, while the others still load.
 */
#include "raw/custom_file_analyser.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include "platform/home.h"
#include "raw/file_type_table.h"
#include "raw/raw_file_info.h"

namespace {

// The highest offset and the longest signature add up to 496 + 16 = 512, so a comparison ends at
// the latest with the last byte of a 512-byte sector. Raising either limit alone would break this.
constexpr uint32_t kMaxSignatureOffset = 496;
constexpr uint32_t kMaxSignatureLength = 16;
constexpr size_t kMaxByteItems = 260;
constexpr size_t kMaxNameLength = 16;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The result is a view into the caller's characters and must not outlive them.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

bool EqualNoCase(std::string_view a, std::string_view b) { return Upper(a) == Upper(b); }

}  // namespace

bool CScriptProcess::Open(const std::filesystem::path& path) {
  Close();
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  // One byte more than allowed tells a script that is too long from one that fits.
  std::string bytes(kMaxScriptBytes + 1, '\0');
  // A script shorter than the buffer makes read() hit the end of the file and set the fail state.
  // That is the usual case, so gcount() and not the stream's state tells how much arrived.
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(in.gcount()));
  // Judged on the bytes read, before the cut at a NUL, so a long file with an early NUL still
  // counts as too long.
  m_bTooLong = bytes.size() > kMaxScriptBytes;
  // The text ends early at a NUL byte.
  m_text.assign(bytes.c_str());
  m_bOpen = true;
  return true;
}

void CScriptProcess::Close() {
  m_bOpen = false;
  m_bTooLong = false;
  m_text.clear();
}

// Each call walks from the start of the text, which the size limit keeps cheap. Only the pair CR
// LF separates lines; a lone LF stays part of its line.
std::optional<std::string> CScriptProcess::GetLine(size_t index) const {
  if (!m_bOpen) return std::nullopt;
  size_t pos = 0;
  for (size_t i = 0; i < index; ++i) {
    const size_t sep = m_text.find("\r\n", pos);
    if (sep == std::string::npos) return std::nullopt;
    pos = sep + 2;
  }
  size_t end = m_text.find("\r\n", pos);
  // The last line runs to the end of the text and needs no CR LF. An empty text therefore has one
  // empty line, which ValidateLine refuses.
  if (end == std::string::npos) end = m_text.size();
  return std::string(Trim(std::string_view(m_text).substr(pos, end - pos)));
}

bool CScriptProcess::Validate() const {
  if (!m_bOpen || m_bTooLong) return false;
  for (size_t i = 0;; ++i) {
    const auto line = GetLine(i);
    if (!line) return true;
    if (!ValidateLine(*line)) return false;
  }
}

// Without a colon the name is empty and equals none of the known sections. Upper-casing makes
// "filesign :" and "FILESIGN:" the same section.
std::string CScriptProcess::GetSectionName(std::string_view line) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return {};
  return Upper(Trim(line.substr(0, colon)));
}

// FILEINFO and FILESIGN lines are checked with the same parsers that later extract their values,
// so in a script that validates those parsers do not fail afterwards.
bool CScriptProcess::ValidateLine(std::string_view line) {
  const std::string section = GetSectionName(line);
  if (section == "REMARK") return true;
  if (section == "FILEINFO") return ParseFileInfoLine(line).has_value();
  if (section == "FILESIGN") return ParseSignatureLine(line).has_value();
  return false;
}

// Only the first occurrence of the key is tried, case matters, and nothing but blanks may stand
// before the "=". An unquoted value ends at the next blank; a quoted one runs to the last quote of
// the line and keeps its quotes, so VALUE="P K" gives "P K" with both. A missing key gives an
// empty text, which the callers refuse.
std::string CScriptProcess::GetKeyValue(std::string_view line, std::string_view key) {
  const size_t at = line.find(key);
  if (at == std::string_view::npos) return {};
  const size_t afterKey = at + key.size();
  const size_t eq = line.find('=', afterKey);
  if (eq == std::string_view::npos) return {};
  for (size_t i = afterKey; i < eq; ++i)
    if (!IsBlank(line[i])) return {};
  size_t begin = eq + 1;
  while (begin < line.size() && IsBlank(line[begin])) ++begin;
  if (begin >= line.size()) return {};
  if (line[begin] == '"') {
    const size_t last = line.rfind('"');
    return std::string(line.substr(begin, last - begin + 1));
  }
  size_t end = begin;
  while (end < line.size() && !IsBlank(line[end]) && line[end] != '\n') ++end;
  return std::string(line.substr(begin, end - begin));
}

std::optional<std::string> CScriptProcess::ParseFileInfoLine(std::string_view line) {
  const std::string value = GetKeyValue(line, "EXTNAME");
  // A lone quote has one character, and size() - 2 below would wrap around to a huge length.
  if (value.size() < 2) return std::nullopt;
  const std::string_view inner = std::string_view(value).substr(1, value.size() - 2);
  if (inner.empty() || inner.size() > kMaxNameLength) return std::nullopt;
  return Upper(inner);
}

// Eight digits fill 32 bits exactly, so the shift never pushes out a digit. "0x1F0" goes through 1
// and 31 to 496, the highest offset a signature may have.
std::optional<uint32_t> CScriptProcess::ParseHexNumber(std::string_view text) {
  if (text.size() < 3 || text.size() > 10) return std::nullopt;
  if (text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return std::nullopt;
  uint32_t v = 0;
  for (char c : text.substr(2)) {
    uint32_t d;
    if (c >= '0' && c <= '9')
      d = static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
      d = static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      d = static_cast<uint32_t>(c - 'A' + 10);
    else
      return std::nullopt;
    v = (v << 4) | d;
  }
  return v;
}

// OFFSET=0x0 TYPE=BYTE VALUE=0x4D,0x5A gives offset 0, length 2 and the bytes 4D 5A. TYPE is read
// without regard to case, but the text of a CHAR value is kept as written, since it is compared
// byte by byte.
std::optional<CustomSignature> CScriptProcess::ParseSignatureLine(std::string_view line) {
  line = Trim(line);
  if (line.empty()) return std::nullopt;

  CustomSignature sig;
  const auto offset = ParseHexNumber(GetKeyValue(line, "OFFSET"));
  if (!offset || *offset > kMaxSignatureOffset) return std::nullopt;
  sig.offset = *offset;

  const std::string type = Upper(GetKeyValue(line, "TYPE"));
  const bool isChar = type == "CHAR";
  if (!isChar && type != "BYTE") return std::nullopt;

  const std::string value = GetKeyValue(line, "VALUE");
  if (value.empty() || value.back() == ',') return std::nullopt;

  if (isChar) {
    const size_t first = value.find('"');
    const size_t last = value.rfind('"');
    if (first == std::string::npos || last == first) return std::nullopt;
    const std::string_view text = std::string_view(value).substr(first + 1, last - first - 1);
    // The value must be exactly the quoted text, so the compared length and the bytes
    // agree. A length of 0 would match every sector and flood the found-file list.
    if (first != 0 || last != value.size() - 1) return std::nullopt;
    if (text.empty() || text.size() > kMaxSignatureLength) return std::nullopt;
    sig.length = static_cast<uint32_t>(text.size());
    std::memcpy(sig.bytes, text.data(), text.size());
    return sig;
  }

  // The length comes from the commas: one comma in "0x4D,0x5A" means 2 bytes. The items are
  // counted separately below, and both numbers must agree.
  const size_t commas = static_cast<size_t>(std::count(value.begin(), value.end(), ','));
  std::string_view tail = std::string_view(value).substr(value.rfind(',') == std::string::npos ? 0 : value.rfind(',') + 1);
  while (!tail.empty() && (IsBlank(tail.front()) || tail.front() == ',')) tail.remove_prefix(1);
  if (tail.size() > 4) return std::nullopt;
  const size_t length = commas + 1;
  if (length > kMaxSignatureLength) return std::nullopt;

  size_t items = 0;
  size_t pos = 0;
  while (pos < value.size()) {
    while (pos < value.size() && (IsBlank(value[pos]) || value[pos] == ',')) ++pos;
    if (pos >= value.size()) break;
    size_t end = pos;
    while (end < value.size() && !IsBlank(value[end]) && value[end] != ',') ++end;
    const auto n = ParseHexNumber(std::string_view(value).substr(pos, end - pos));
    if (!n || *n > 255 || items >= kMaxByteItems) return std::nullopt;
    // The test keeps the write within the bytes that can be compared, whatever the number of
    // items.
    if (items < kMaxSignatureLength) sig.bytes[items] = static_cast<uint8_t>(*n);
    ++items;
    pos = end;
  }
  // Every compared byte must be one the user wrote: "0x4D,,0x5A" would compare a zero
  // nobody asked for.
  if (items != length) return std::nullopt;
  sig.length = static_cast<uint32_t>(length);
  return sig;
}

// The first FILEINFO line decides; if it does not parse, later ones are not tried.
std::optional<std::string> CScriptProcess::GetFileInfo() const {
  for (size_t i = 0;; ++i) {
    const auto line = GetLine(i);
    if (!line) return std::nullopt;
    if (GetSectionName(*line) == "FILEINFO") return ParseFileInfoLine(*line);
  }
}

bool CScriptProcess::GetNextSignature(size_t* line, CustomSignature* out) const {
  for (;; ++*line) {
    const auto text = GetLine(*line);
    if (!text) return false;
    if (GetSectionName(*text) != "FILESIGN") continue;
    // Moved on before parsing, so the next call starts behind this line whether or not it parses.
    ++*line;
    const auto sig = ParseSignatureLine(*text);
    if (!sig) return false;
    *out = *sig;
    return true;
  }
}

// The old name and signatures are replaced only after the script has passed every check, so a
// failed load leaves them as they were.
bool CCustomHeader::Load(const std::filesystem::path& path) {
  CScriptProcess script;
  if (!script.Open(path) || !script.Validate()) return false;
  const auto name = script.GetFileInfo();
  // Validation does not demand a FILEINFO line, so a script of only REMARK and FILESIGN lines gets
  // this far and is refused here.
  if (!name) return false;
  m_name = *name;
  m_signatures.clear();
  size_t line = 0;
  CustomSignature sig;
  while (script.GetNextSignature(&line, &sig)) m_signatures.push_back(sig);
  return true;
}

bool CCustomHeader::Match(const uint8_t* sector) const {
  // Without this test the loop below would have nothing to refuse, and a type without signatures
  // would match every sector.
  if (m_signatures.empty()) return false;
  for (const CustomSignature& s : m_signatures)
    if (std::memcmp(sector + s.offset, s.bytes, s.length) != 0) return false;
  return true;
}

bool CCustomHeaderManage::LoadFolder(const std::filesystem::path& folder) {
  Clear();
  std::vector<std::filesystem::path> scripts;
  std::error_code ec;
  // The error code stands in for exceptions: a missing folder just ends the loop at once, with no
  // scripts found.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const auto& p = it->path();
    // Only regular files: opening a named pipe would wait for a writer that never comes.
    if (EqualNoCase(p.extension().string(), ".fhs") && it->is_regular_file(ec)) scripts.push_back(p);
  }
  // A directory is listed in no fixed order. Sorting makes the first match, which wins when
  // several types fit a sector, depend on the file names alone.
  std::sort(scripts.begin(), scripts.end());
  for (const auto& p : scripts) {
    auto header = std::make_unique<CCustomHeader>();
    if (header->Load(p)) m_headers.push_back(std::move(header));
  }
  return !scripts.empty();
}

// The pointer leads into a loaded header and is valid until the next Clear or LoadFolder; null
// means no match.
const std::string* CCustomHeaderManage::Match(const uint8_t* sector) const {
  for (const auto& h : m_headers)
    if (h->Match(sector)) return &h->GetName();
  return nullptr;
}

// The result is not needed: without a folder or a valid script the list is empty, and Match
// answers FALSE.
CustomFileAnalyser::CustomFileAnalyser() { m_types.LoadFolder(GetScriptFolder()); }

std::filesystem::path CustomFileAnalyser::GetScriptFolder() {
  return platform::HomeFolder() / "CustomFileScript";
}

BOOL CustomFileAnalyser::FindSize(CRawFileInfo*, IStorageDevice*) { return FALSE; }

BOOL CustomFileAnalyser::Match(const BYTE* sector, CRawFileInfo* file) {
  if (!sector || !file) return FALSE;
  const std::string* name = m_types.Match(sector);
  if (!name) return FALSE;
  const int id = AssignUserRawFileType(*name);
  // The record is written only after this test, so a FALSE answer leaves its type untouched.
  if (id < 0) return FALSE;
  file->SetFileTypeId(id);
  return TRUE;
}
