// Pins how a scan's controllers take their chunks for the length of a test, and puts
// the machine's choice back after it.
#pragma once

#include "filetree/intelligent_search.h"

namespace testsupport {

class PinSideBySide {
 public:
  explicit PinSideBySide(CIntelligentSearchController::SideBySide mode) { CIntelligentSearchController::SetSideBySide(mode); }
  ~PinSideBySide() { CIntelligentSearchController::SetSideBySide(CIntelligentSearchController::SideBySide::kAuto); }
  PinSideBySide(const PinSideBySide&) = delete;
  PinSideBySide& operator=(const PinSideBySide&) = delete;
};

// One chunk at a time, whatever the machine: the order and the cancel points some
// tests check.
inline PinSideBySide OneAtATime() { return PinSideBySide(CIntelligentSearchController::SideBySide::kNever); }

}  // namespace testsupport
