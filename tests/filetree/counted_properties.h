// Properties that note their own end, so a test sees each freed exactly once.
#pragma once

#include <set>

#include "support/simple_file_properties.h"

namespace filetreetest {

// The ids of the properties freed so far; a test clears it first.
inline std::multiset<int> g_freed;

class CountedProperties : public testsupport::SimpleFileProperties {
 public:
  explicit CountedProperties(int id) : SimpleFileProperties("n", 0), id_(id) {}
  ~CountedProperties() override { g_freed.insert(id_); }

 private:
  int id_;
};

}  // namespace filetreetest
