// A private temporary folder, removed with everything in it when the test ends.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace testsupport {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vemorant-test-XXXXXX").string();
    char* made = ::mkdtemp(tmpl.data());
    path_ = made ? made : "";
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Points VEMORANT_HOME at a fresh temporary folder for the life of the object.
class ScopedHome {
 public:
  ScopedHome() {
    if (const char* old = std::getenv("VEMORANT_HOME")) old_ = old, had_ = true;
    ::setenv("VEMORANT_HOME", dir_.path().c_str(), 1);
  }
  ~ScopedHome() {
    if (had_)
      ::setenv("VEMORANT_HOME", old_.c_str(), 1);
    else
      ::unsetenv("VEMORANT_HOME");
  }
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::string old_;
  bool had_ = false;
};

}  // namespace testsupport
