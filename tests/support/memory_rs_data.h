// Test stream: a recovery-state stream held in memory. A writer collects the bytes of
// each section; a reader made from those bytes hands them back and throws the stream's
// exception codes (3 wrong direction, 5 data missing, 8 no section open) like the real
// stream does.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "filetree/rs_data.h"

namespace testsupport {

// The code of the recovery-state exception that `f` throws; 0 when it throws none.
inline int RSErrorCode(const std::function<void()>& f) {
  try {
    f();
  } catch (IRSException& e) {
    return e.GetErrorCode();
  }
  return 0;
}

class MemoryRSData : public IRSData {
 public:
  struct Section {
    GUID id;
    std::vector<uint8_t> bytes;
  };

  static MemoryRSData Writer() { return MemoryRSData(true, {}); }
  static MemoryRSData Reader(std::vector<Section> sections) { return MemoryRSData(false, std::move(sections)); }
  // A reader over everything this writer collected.
  MemoryRSData ReaderOver() const { return Reader(m_Sections); }

  std::vector<Section>& Sections() { return m_Sections; }
  // The bytes of the first section with `id`; the test fails loudly (abort) without one.
  std::vector<uint8_t>& Bytes(const GUID& id) {
    for (Section& s : m_Sections)
      if (s.id == id) return s.bytes;
    std::abort();
  }

  BOOL IsValidFile() override { return TRUE; }
  BOOL Open(const char*, BOOL) override { return TRUE; }
  BOOL Close() override { return TRUE; }
  BOOL WriteHeader(const RSFileHeader*) override { return TRUE; }
  BOOL ReadHeader(RSFileHeader*) override { return TRUE; }
  int GetStateKind() override { return 0; }
  BOOL SetStateKind(int) override { return TRUE; }
  BOOL SetDescription(const char*) override { return TRUE; }
  BOOL GetDescription(char* buffer, int size) override {
    if (size > 0) buffer[0] = '\0';
    return TRUE;
  }

  BOOL BeginSection(const GUID& id) override {
    if (m_bWriter) {
      m_Sections.push_back(Section{id, {}});
      m_iOpen = static_cast<int>(m_Sections.size()) - 1;
      return TRUE;
    }
    for (size_t i = 0; i < m_Sections.size(); ++i) {
      if (m_Sections[i].id == id) {
        m_iOpen = static_cast<int>(i);
        m_uPos = 0;
        return TRUE;
      }
    }
    return FALSE;
  }
  BOOL EndSection() override {
    if (m_iOpen < 0) return FALSE;
    m_iOpen = -1;
    return TRUE;
  }
  uint32_t GetSectionLength() override {
    return m_iOpen < 0 ? 0 : static_cast<uint32_t>(m_Sections[m_iOpen].bytes.size());
  }

  uint64_t GetSectionRemaining() override {
    if (m_iOpen < 0) return 0;
    return m_bWriter ? 0 : m_Sections[m_iOpen].bytes.size() - m_uPos;
  }

  void Read(void* dst, unsigned len) override {
    if (m_bWriter) throw CRSException(CRSException::kWrongDirection);
    if (m_iOpen < 0) throw CRSException(CRSException::kNoSectionOpen);
    const std::vector<uint8_t>& b = m_Sections[m_iOpen].bytes;
    if (len > b.size() - m_uPos) throw CRSException(CRSException::kDataMissing);
    if (len) std::memcpy(dst, b.data() + m_uPos, len);
    m_uPos += len;
  }
  void Write(const void* data, unsigned len) override {
    if (!m_bWriter) throw CRSException(CRSException::kWrongDirection);
    if (m_iOpen < 0) throw CRSException(CRSException::kNoSectionOpen);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    m_Sections[m_iOpen].bytes.insert(m_Sections[m_iOpen].bytes.end(), p, p + len);
  }

 private:
  MemoryRSData(bool writer, std::vector<Section> sections) : m_bWriter(writer), m_Sections(std::move(sections)) {}

  bool m_bWriter;
  std::vector<Section> m_Sections;
  int m_iOpen = -1;
  size_t m_uPos = 0;
};

// One always-open section held in memory: writes append to `bytes`, reads consume from
// `pos`, and running out throws "data missing" as the real stream does. For records that
// save and load their fields without caring about section framing.
class SectionBytes : public IRSData {
 public:
  std::vector<uint8_t> bytes;
  size_t pos = 0;
  // False makes the section answer "unknown" for what it still holds, as a stream that
  // cannot bound it does.
  bool boundKnown = true;

  BOOL IsValidFile() override { return TRUE; }
  BOOL Open(const char*, BOOL) override { return TRUE; }
  BOOL Close() override { return TRUE; }
  BOOL WriteHeader(const RSFileHeader*) override { return TRUE; }
  BOOL ReadHeader(RSFileHeader*) override { return TRUE; }
  int GetStateKind() override { return 1; }
  BOOL SetStateKind(int) override { return TRUE; }
  BOOL SetDescription(const char*) override { return TRUE; }
  BOOL GetDescription(char*, int) override { return TRUE; }
  BOOL BeginSection(const GUID&) override { return TRUE; }
  BOOL EndSection() override { return TRUE; }
  uint32_t GetSectionLength() override { return static_cast<uint32_t>(bytes.size()); }
  uint64_t GetSectionRemaining() override { return boundKnown ? bytes.size() - pos : UINT64_MAX; }
  void Read(void* dst, unsigned len) override {
    if (len > bytes.size() - pos) throw CRSException(CRSException::kDataMissing);
    if (len) std::memcpy(dst, bytes.data() + pos, len);
    pos += len;
  }
  void Write(const void* data, unsigned len) override {
    const auto* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + len);
  }
};

}  // namespace testsupport
