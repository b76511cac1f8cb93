/*
 * Fills the plain record behind an interface-made folder, with SetName keeping the name and its
 * stored length in step.
 */
#include "ui/views/my_file_properties.h"

#include <cstring>

namespace ui {

CMyFileProperties::CMyFileProperties() { std::memset(&record, 0, sizeof record); }

int CMyFileProperties::SetMark(BYTE mark) {
  const int old = record.mark;
  record.mark = mark;
  return old;
}

void CMyFileProperties::SetName(const char* name) {
  size_t length = name != nullptr ? std::strlen(name) : 0;
  if (length >= sizeof record.name) {
    // A 300-byte name is cut at 259; if that byte continues a character, the cut moves back to the
    // character's first byte.
    length = sizeof record.name - 1;
    // Never keep half of a multibyte character.
    while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) --length;
  }
  if (length > 0) std::memcpy(record.name, name, length);
  record.name[length] = '\0';
  record.nameLength = static_cast<uint16_t>(length);
}

CMyFileProperties* CreateMyFileProperties() { return new CMyFileProperties; }

}  // namespace ui
