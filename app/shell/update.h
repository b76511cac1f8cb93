// The check for a newer version. The address of the version description is the "UpdateUrl"
// value of settings.ini; the description is a small text file:
//
//   Version=3.0.0.1
//   Details=https://...
//
// Only files on this machine (a path or a file: URL) are read; the program has no network
// client, so other addresses report that the check could not run.
#pragma once

#include <QString>

#include <string>

class QWidget;

namespace app {

inline constexpr const char* kUpdateKey = "SOFTWARE\\Vemorant\\Update";
inline constexpr const char* kUpdateValue = "UpdateUrl";

// The stored address, empty when there is none.
std::string GetUpdateUrl();

class IAutoUpdate {
 public:
  virtual ~IAutoUpdate() = default;
  // Reads the description at `url`; non-zero on failure.
  virtual int Check(const std::string& url, int flags) = 0;
  // Non-zero when the version (two words, high and low) is the newest the description names.
  virtual int IsNewest(unsigned versionHigh, unsigned versionLow) = 0;
  // The address of the details page.
  virtual std::string DetailsUrl() = 0;
};

IAutoUpdate* GetAutoUpdateInstance();

// The program's version words as the update check compares them.
inline constexpr unsigned kVersionHigh = 0x50006;
inline constexpr unsigned kVersionLow = 0x10000;

// The whole check with its waiting box and its answer; returns the string id it showed.
unsigned CheckForUpdate(QWidget* owner);

}  // namespace app
