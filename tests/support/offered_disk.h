// A volume image offered to the program as the machine's only disk, the way the interface tests
// walk a whole recovery: the volume at 1 MiB of an MBR disk image, the disk listed through
// VEMORANT_DISKS and its volume lettered C: through VEMORANT_VOLUMES, for as long as this lives.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "fat/fat_images.h"
#include "support/scoped_env.h"

namespace testsupport {

class OfferedDisk {
 public:
  // Writes `volumeImage` into the new disk image `diskImage` as one partition of sfdisk type
  // `type` ("6", "7", "83") and offers it; false when a tool failed.
  bool Offer(const std::string& volumeImage, const std::string& type, const std::string& diskImage) {
    const uint64_t sectors = std::filesystem::file_size(volumeImage) / 512;
    using fattest::Quote;
    if (!fattest::Run("truncate -s " + std::to_string((sectors + 4096) * 512) + " " + Quote(diskImage)) ||
        !fattest::Run("echo '2048," + std::to_string(sectors) + "," + type + "' | sfdisk -q " + Quote(diskImage)) ||
        !fattest::Run("dd if=" + Quote(volumeImage) + " of=" + Quote(diskImage) +
                      " bs=512 seek=2048 conv=notrunc status=none"))
      return false;
    disks_ = std::make_unique<ScopedEnv>("VEMORANT_DISKS", diskImage);
    volumes_ = std::make_unique<ScopedEnv>("VEMORANT_VOLUMES", "C=" + diskImage + "@1048576");
    return true;
  }

 private:
  std::unique_ptr<ScopedEnv> disks_, volumes_;
};

}  // namespace testsupport
