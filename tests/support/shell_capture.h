// What a shell command prints, for tests that ask the machine's tools (losetup) for a name.
#pragma once

#include <cstdio>
#include <string>

namespace testsupport {

// The command's standard output without its trailing newline and blanks; empty when it could
// not run.
inline std::string Capture(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    ::pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

}  // namespace testsupport
