// The user's "ignore bad sectors" choice, set for as long as the object lives and taken back
// when it goes, so that one test's choice never leaks into the next.
#pragma once

#include "devices/bad_sector_register.h"
#include "platform/shared_flag.h"

namespace testsupport {

class IgnoringBadSectors {
 public:
  explicit IgnoringBadSectors(bool on = true) : flag_(on ? TRUE : FALSE) { SetIgnoreBadSectorsFlag(&flag_); }
  ~IgnoringBadSectors() { SetIgnoreBadSectorsFlag(nullptr); }
  IgnoringBadSectors(const IgnoringBadSectors&) = delete;
  IgnoringBadSectors& operator=(const IgnoringBadSectors&) = delete;

 private:
  platform::SharedFlag flag_;
};

}  // namespace testsupport
