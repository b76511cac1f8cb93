// Asking debugfs about a test image: many requests in one run, each answer by itself.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ext2_fixture.h"
#include "support/temp_dir.h"

namespace ext2test {

// The standard output of a shell command.
inline std::string Capture(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen((command + " 2>/dev/null").c_str(), "r"), ::pclose);
  std::string out;
  if (!pipe) return out;
  char buffer[512];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) out.append(buffer, n);
  return out;
}

// Runs debugfs once over `requests`, one a line; its answers in order, each as the text
// after its own echoed request line.
inline std::vector<std::string> DebugfsAnswers(const std::string& image, const std::vector<std::string>& requests,
                                               bool writable) {
  testsupport::TempDir dir;
  const std::string script = dir.path() / "requests";
  {
    std::ofstream f(script);
    for (const std::string& r : requests) f << r << "\n";
  }
  ::setenv("E2FSPROGS_FAKE_TIME", "1700000000", 1);
  const std::string out =
      Capture(std::string("debugfs ") + (writable ? "-w " : "") + "-f " + Quote(script) + " " + Quote(image));
  std::vector<std::string> answers;
  size_t searchFrom = 0;
  for (const std::string& r : requests) {
    const std::string echo = "debugfs: " + r + "\n";
    const size_t at = out.find(echo, searchFrom);
    if (at == std::string::npos) {
      answers.emplace_back();
      continue;
    }
    const size_t from = at + echo.size();
    searchFrom = from;
    answers.push_back(out.substr(from, out.find("debugfs: ", from) - from));
  }
  return answers;
}

// The first number in `text` after `after` (from its start when empty); 0 when none.
inline uint64_t NumberIn(const std::string& text, const std::string& after = {}) {
  size_t at = after.empty() ? 0 : text.find(after);
  if (at == std::string::npos) return 0;
  at = text.find_first_of("0123456789", at + after.size());
  return at == std::string::npos ? 0 : std::stoull(text.substr(at));
}

}  // namespace ext2test
