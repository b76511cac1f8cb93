// The 48 x 48 pictures of the device view: taken from the desktop's icon theme, else from
// Adwaita's icons when installed, else drawn here; marks (question mark, minus, the image page)
// are drawn over them.
#pragma once

#include <QPixmap>

#include <array>
#include <cstdint>

namespace ui {

// The pictures a device page loads into its view, by icon kind 0 to 6: floppy drive, hard disk,
// volume, volume with a question mark, disk image, disk with a minus sign, USB drive.
inline constexpr std::array<uint32_t, 7> kDeviceBitmapIds = {213, 211, 212, 354, 353, 352, 358};

// The picture with that id (its low 16 bits count); a null pixmap for any other id.
QPixmap LoadDeviceBitmap(uint32_t id);
// Same, always drawn here, without the icon theme.
QPixmap DrawDeviceBitmap(uint32_t id);

}  // namespace ui
