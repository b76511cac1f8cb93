#include "output/rs_package.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <system_error>

#include "filetree/file_wrapper.h"
#include "platform/endian.h"
#include "platform/home.h"
#include "platform/log.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kPolynomial = 0x1770;

std::array<uint32_t, 256> MakeTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t v = i << 24;
    for (int bit = 0; bit < 8; ++bit) v = (v & 0x80000000u) ? (v << 1) ^ kPolynomial : v << 1;
    table[i] = v;
  }
  return table;
}

// A stored name is used only when it can name nothing but a file directly in the home
// folder: a plain "*.rdf" name, no separators, no "..".
bool IsPlainPartName(const std::string& name) {
  if (name.size() <= 4 || name.find_first_of("/\\") != std::string::npos) return false;
  if (name.find("..") != std::string::npos) return false;
  std::string ext = name.substr(name.size() - 4);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == ".rdf";
}

// Copies `size` bytes from `in` (already positioned) to `out` when it is open, adding
// the checksum of every piece. False when the source ends early or a write fails.
bool CopyPiecewise(CFileWrapper& in, CFileWrapper* out, uint64_t size, uint32_t& sum) {
  std::vector<uint8_t> piece(CRecoveryStatePackage::kPieceSize);
  uint64_t left = size;
  while (left > 0) {
    const int n = static_cast<int>(std::min<uint64_t>(left, piece.size()));
    if (in.Read(piece.data(), n) != n) return false;
    if (out && !out->Write(piece.data(), n)) return false;
    sum += ComputeRsfChecksum(piece.data(), static_cast<unsigned>(n));
    left -= static_cast<uint64_t>(n);
  }
  return true;
}

void RemoveQuietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

}  // namespace

uint32_t ComputeRsfChecksum(const void* data, unsigned length) {
  static const std::array<uint32_t, 256> table = MakeTable();
  const auto* p = static_cast<const uint8_t*>(data);
  uint32_t crc = 0;
  for (unsigned i = 0; i < length; ++i) crc = (crc << 8) ^ table[((crc >> 24) ^ p[i]) & 0xFF];
  return crc;
}

CRecoveryStatePackage::CRecoveryStatePackage(BOOL collectParts, Notify notify)
    : m_notify(std::move(notify)), m_folder(platform::HomeFolder()) {
  if (collectParts) CollectParts(m_folder);
}

void CRecoveryStatePackage::Report() const {
  LogError("%s", kBadPackageText);
  if (m_notify) m_notify(kBadPackageText);
}

void CRecoveryStatePackage::CollectParts(const fs::path& folder) {
  std::error_code ec;
  std::vector<RsfPartEntry> found;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code sizeError;
    if (!it->is_regular_file(sizeError) || !IsPlainPartName(name)) continue;
    if (name.size() >= RsfPartEntry::kNameSize) continue;
    const uint64_t size = it->file_size(sizeError);
    if (sizeError) continue;
    found.push_back({name, size, 0});
  }
  // The directory order is arbitrary; a fixed order makes packages reproducible.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  m_parts = std::move(found);
  uint64_t offset = HeaderBlockSize(m_parts.size());
  for (auto& part : m_parts) {
    part.offset = offset;
    offset += part.size;
  }
  m_u64TotalSize = offset;
}

BOOL CRecoveryStatePackage::Pack(const char* rsfPath) {
  if (!rsfPath) return FALSE;
  std::vector<uint8_t> header(HeaderBlockSize(m_parts.size()), 0);
  platform::StoreLE<uint32_t>(header.data(), kMagic);
  platform::StoreLE<uint64_t>(header.data() + 8, m_u64TotalSize);
  platform::StoreLE<uint64_t>(header.data() + 16, m_parts.size());
  for (size_t i = 0; i < m_parts.size(); ++i) {
    uint8_t* entry = header.data() + kHeaderSize + i * RsfPartEntry::kSize;
    std::memcpy(entry, m_parts[i].name.data(), m_parts[i].name.size());
    platform::StoreLE<uint64_t>(entry + 264, m_parts[i].size);
    platform::StoreLE<uint64_t>(entry + 272, m_parts[i].offset);
  }

  bool ok = false;
  {
    CFileWrapper package(rsfPath, CFileWrapper::kCreateAlways);
    if (package.IsOpen() && package.Write(header.data(), static_cast<int>(header.size()))) {
      uint32_t sum = ComputeRsfChecksum(header.data(), static_cast<unsigned>(header.size()));
      ok = true;
      for (const auto& part : m_parts) {
        // Exactly the size the header promises: a part that shrank since it was listed
        // fails the package instead of shifting every later part.
        CFileWrapper in((m_folder / part.name).c_str(), CFileWrapper::kRead);
        if (!in.IsOpen() || !CopyPiecewise(in, &package, part.size, sum)) {
          ok = false;
          break;
        }
      }
      if (ok) {
        platform::StoreLE<uint32_t>(header.data() + 4, sum);
        ok = package.Seek(0) && package.Write(header.data(), 8);
      }
    }
  }
  if (!ok) {
    LogError("Packing the recovery state into %s failed", rsfPath);
    RemoveQuietly(rsfPath);
  }
  return ok ? TRUE : FALSE;
}

BOOL CRecoveryStatePackage::Unpack(const char* rsfPath) {
  if (!rsfPath) return FALSE;
  CFileWrapper package(rsfPath, CFileWrapper::kRead);
  if (!package.IsOpen()) return FALSE;
  const uint64_t fileSize = package.SeekToEnd();
  package.SeekToBegin();

  std::vector<uint8_t> header(HeaderBlockSize(0));
  if (package.Read(header.data(), static_cast<int>(header.size())) != static_cast<int>(header.size())) return FALSE;
  if (platform::LoadLE32(header.data()) != kMagic) {
    Report();
    return FALSE;
  }
  const uint32_t stored = platform::LoadLE32(header.data() + 4);
  const uint64_t total = platform::LoadLE64(header.data() + 8);
  // All 64 bits of the count: a count that only its low half makes small is no count.
  const uint64_t count = platform::LoadLE64(header.data() + 16);
  if (count > static_cast<uint64_t>(kMaxParts)) {
    Report();
    return FALSE;
  }
  header.assign(HeaderBlockSize(count), 0);
  package.SeekToBegin();
  if (package.Read(header.data(), static_cast<int>(header.size())) != static_cast<int>(header.size())) return FALSE;
  platform::StoreLE<uint32_t>(header.data() + 4, 0);

  // Every entry is checked before anything is read from it: its name must be plain and
  // its bytes must lie behind the header inside the file as it really is.
  std::vector<RsfPartEntry> parts;
  const uint64_t limit = std::min(total, fileSize);
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* entry = header.data() + kHeaderSize + i * RsfPartEntry::kSize;
    const auto* nameEnd = static_cast<const uint8_t*>(std::memchr(entry, 0, RsfPartEntry::kNameSize));
    RsfPartEntry part;
    part.size = platform::LoadLE64(entry + 264);
    part.offset = platform::LoadLE64(entry + 272);
    if (nameEnd) part.name.assign(reinterpret_cast<const char*>(entry), static_cast<size_t>(nameEnd - entry));
    if (!nameEnd || !IsPlainPartName(part.name) || part.offset < header.size() || part.size > limit ||
        part.offset > limit - part.size) {
      LogError("Recovery-state package %s: part %llu is not usable", rsfPath, static_cast<unsigned long long>(i));
      Report();
      return FALSE;
    }
    parts.push_back(std::move(part));
  }

  // First pass: the checksum over everything, before a single file is touched.
  uint32_t sum = ComputeRsfChecksum(header.data(), static_cast<unsigned>(header.size()));
  for (const auto& part : parts) {
    if (!package.Seek(part.offset) || !CopyPiecewise(package, nullptr, part.size, sum)) return FALSE;
  }
  if (sum != stored) {
    Report();
    return FALSE;
  }

  // Second pass: each part into a new file beside its target; only when all of them are
  // written (and the bytes still sum up) are they renamed over the old files.
  if (!platform::EnsureHomeFolder() && !fs::is_directory(m_folder)) return FALSE;
  std::vector<fs::path> temps;
  auto discard = [&temps] {
    for (const auto& t : temps) RemoveQuietly(t);
    return FALSE;
  };
  uint32_t again = ComputeRsfChecksum(header.data(), static_cast<unsigned>(header.size()));
  for (size_t i = 0; i < parts.size(); ++i) {
    const fs::path temp = m_folder / ("." + parts[i].name + ".unpack" + std::to_string(i));
    temps.push_back(temp);
    CFileWrapper out(temp.c_str(), CFileWrapper::kCreateAlways);
    if (!out.IsOpen() || !package.Seek(parts[i].offset) || !CopyPiecewise(package, &out, parts[i].size, again)) {
      LogError("Unpacking %s into %s failed", parts[i].name.c_str(), m_folder.c_str());
      return discard();
    }
  }
  if (again != stored) {
    Report();
    return discard();
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    std::error_code ec;
    fs::rename(temps[i], m_folder / parts[i].name, ec);
    if (ec) {
      LogError("Replacing %s failed: %s", parts[i].name.c_str(), ec.message().c_str());
      return discard();
    }
  }
  return TRUE;
}
