// How the previews turn bytes of unknown encoding into text. Files from FAT and NTFS volumes
// are often Windows-1252, newer ones UTF-8; neither says which it is.
#pragma once

#include <QByteArrayView>
#include <QChar>
#include <QString>

#include <cstdint>

namespace ui {

// The character of one Windows-1252 byte (bytes the code page leaves undefined keep their value).
QChar Windows1252Char(uint8_t byte);
// The bytes as UTF-8 when they are valid UTF-8, else as Windows-1252.
QString DecodeUtf8OrWindows1252(QByteArrayView bytes);

}  // namespace ui
