// Linked into the interface tests: they run headless (the offscreen platform) with one
// QApplication for the whole test program.
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include <unistd.h>

#include "ui/base/file_dialog.h"
#include "ui/base/message_box.h"

namespace {

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "vemorant-test";
    static char* argv[] = {name, nullptr};
    application_ = std::make_unique<QApplication>(argc, argv);
    // A box or chooser that no test scripted would wait for a click that never comes: it
    // fails the test instead and answers as a user who backs out would.
    ui::SetMessageHandler([](const ui::MessageRequest& r) {
      ADD_FAILURE() << "a message box no test answered: " << r.text.toStdString();
      switch (r.buttons) {
        case ui::MessageButtons::kYesNo:
          return static_cast<int>(ui::kIdNo);
        case ui::MessageButtons::kOkCancel:
          return static_cast<int>(ui::kIdCancel);
        default:
          return static_cast<int>(ui::kIdOk);
      }
    });
    ui::SetFileDialogHandler([](const ui::FileDialogRequest&) {
      ADD_FAILURE() << "a file chooser no test answered";
      return QString();
    });
  }
  void TearDown() override { application_.reset(); }

 private:
  std::unique_ptr<QApplication> application_;
};

// Runs before main: the platform must be chosen before the application exists.
const bool kRegistered = [] {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (std::getenv("XDG_RUNTIME_DIR") == nullptr) {
    const std::string runtime = (std::filesystem::temp_directory_path() / ("vemorant-runtime-" + std::to_string(::getuid()))).string();
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  }
  ::testing::AddGlobalTestEnvironment(new QtEnvironment);
  return true;
}();

}  // namespace
