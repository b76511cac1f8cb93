// A switch that the interface thread may flip while workers read it (a setting such as
// "ignore bad sectors" is read at every device read, also by a preview running beside a
// scan). Reads and writes are atomic; copies and assignments take the value, so a record
// holding one copies like a record of plain fields.
#pragma once

#include <atomic>

#include "platform/wintypes.h"

namespace platform {

class SharedFlag {
 public:
  SharedFlag(BOOL value = FALSE) : m_value(value) {}  // NOLINT: stands in for a plain BOOL
  SharedFlag(const SharedFlag& other) : m_value(other.Get()) {}
  SharedFlag& operator=(const SharedFlag& other) {
    Set(other.Get());
    return *this;
  }
  SharedFlag& operator=(BOOL value) {
    Set(value);
    return *this;
  }
  operator BOOL() const { return Get(); }  // NOLINT: reads like the plain BOOL it replaces

  BOOL Get() const { return m_value.load(std::memory_order_relaxed); }
  void Set(BOOL value) { m_value.store(value, std::memory_order_relaxed); }

 private:
  std::atomic<BOOL> m_value;
};

}  // namespace platform
