/*
 * Checks where the program keeps its data, how settings survive rewriting and what reaches the
 * log. The tests steer the code through environment variables, which scoped helpers set or clear
 * for the length of a block, and then read back the files it wrote. The log and its failure
 * counter belong to the whole process, so a test opens the log, writes, closes it and only then
 * looks at the result.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <sstream>

#include <pwd.h>
#include <unistd.h>

#include "platform/home.h"
#include "platform/log.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

// A file that cannot be opened gives an empty string, so a test for missing text needs one for
// present text beside it.
std::string Slurp(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Home, FollowsVemorantHome) {
  testsupport::ScopedHome home;
  EXPECT_EQ(platform::HomeFolder(), home.path());
}

TEST(Home, FallsBackToTheDataFolderThenTheAccountsHome) {
  // The higher-ranking variables are cleared one after the other, so that each check reaches the
  // next fallback. The inner blocks end before the following variable is cleared.
  testsupport::ScopedEnv noHome("VEMORANT_HOME", std::nullopt);
  {
    testsupport::ScopedEnv xdg("XDG_DATA_HOME", "/data/x");
    EXPECT_EQ(platform::HomeFolder(), "/data/x/vemorant");
  }
  testsupport::ScopedEnv noXdg("XDG_DATA_HOME", std::nullopt);
  {
    testsupport::ScopedEnv user("HOME", "/home/someone");
    EXPECT_EQ(platform::HomeFolder(), "/home/someone/.local/share/vemorant");
  }
  // Without HOME the account's home from the password database, never a shared folder.
  testsupport::ScopedEnv noUser("HOME", std::nullopt);
  const passwd* pw = ::getpwuid(::getuid());
  if (pw == nullptr) GTEST_SKIP() << "this account has no password entry";
  EXPECT_EQ(platform::HomeFolder(), std::filesystem::path(pw->pw_dir) / ".local/share/vemorant");
}

TEST(Settings, ValuesRoundTripAndKeepOtherSections) {
  testsupport::ScopedHome home;
  EXPECT_FALSE(platform::ReadSettingValue(platform::kLanguageKey, platform::kLanguageValue));
  EXPECT_FALSE(platform::IsGermanLanguage());

  ASSERT_TRUE(platform::WriteSettingValue(platform::kLanguageKey, platform::kLanguageValue, "Deutsch"));
  // Written between two writes of the language, so the second one has to keep a section that is
  // not its own.
  ASSERT_TRUE(platform::WriteSettingValue("SOFTWARE\\Vemorant", "UpdateUrl", "http://example.invalid/u"));
  EXPECT_TRUE(platform::IsGermanLanguage());
  ASSERT_TRUE(platform::WriteSettingValue(platform::kLanguageKey, platform::kLanguageValue, "English"));

  EXPECT_EQ(platform::ReadSettingValue(platform::kLanguageKey, platform::kLanguageValue), "English");
  EXPECT_EQ(platform::ReadSettingValue("SOFTWARE\\Vemorant", "UpdateUrl"), "http://example.invalid/u");
  EXPECT_FALSE(platform::IsGermanLanguage());
  // A value with a line end would break the file: refused, and nothing changed.
  EXPECT_FALSE(platform::WriteSettingValue(platform::kLanguageKey, platform::kLanguageValue, "x\nLanguage=Deutsch"));
  EXPECT_EQ(platform::ReadSettingValue(platform::kLanguageKey, platform::kLanguageValue), "English");
}

TEST(Log, NormalLevelDropsDebugTraceAndTraceLevelKeepsIt) {
  testsupport::ScopedHome home;
  // Without a path the log goes to Vemorant.log in the home folder, which is read back below.
  ASSERT_TRUE(InitLog(nullptr, LOG_LEVEL_NORMAL, LOG_TYPE_STANDALONE));
  ReleaseTrace("release %d", 1);
  DebugTrace("debug %d", 2);
  LogError("error %s", "three");
  CloseLog();
  std::string normal = Slurp(home.path() / "Vemorant.log");
  EXPECT_NE(normal.find("release 1"), std::string::npos);
  EXPECT_EQ(normal.find("debug 2"), std::string::npos);
  EXPECT_NE(normal.find("error three"), std::string::npos);

  ASSERT_TRUE(InitLog((home.path() / "trace.log").c_str(), LOG_LEVEL_TRACE, LOG_TYPE_STANDALONE));
  DebugTrace("debug %lld", 4LL);
  // At trace level the text for the debugger ends up in the log as well.
  OutputDebugStringA("from the debugger channel\n");
  CloseLog();
  std::string trace = Slurp(home.path() / "trace.log");
  EXPECT_NE(trace.find("debug 4"), std::string::npos);
  EXPECT_NE(trace.find("from the debugger channel"), std::string::npos);

  LogInfo("after close");  // must not crash, goes nowhere
}

// A log that cannot take a message (a full disk, a file-size limit) counts it, so that nothing
// claims the log names what it never received; a log that takes them counts nothing.
TEST(Log, MessagesTheLogCouldNotTakeAreCounted) {
  testsupport::ScopedHome home;
  ASSERT_TRUE(InitLog((home.path() / "taken.log").c_str(), LOG_LEVEL_NORMAL, LOG_TYPE_STANDALONE));
  // The count runs on across logs, so the checks compare it with an earlier reading and not with
  // 0.
  const uint64_t before = platform::LogFailedWrites();
  LogError("taken %d", 1);
  EXPECT_EQ(platform::LogFailedWrites(), before);
  CloseLog();

  // On Linux each write to /dev/full fails as if the disk were full, while opening it succeeds.
  ASSERT_TRUE(InitLog("/dev/full", LOG_LEVEL_NORMAL, LOG_TYPE_STANDALONE));
  const uint64_t opened = platform::LogFailedWrites();
  EXPECT_GT(opened, before) << "the log's own first line was refused";
  LogError("refused %d", 2);
  ReleaseTrace("refused %d", 3);
  DebugTrace("dropped at this level, never tried");
  // The error and the release trace are tried and refused, which makes two. The debug trace is
  // dropped by its level before any write.
  EXPECT_EQ(platform::LogFailedWrites(), opened + 2);
  CloseLog();
  LogInfo("no log: nothing is tried");
  EXPECT_EQ(platform::LogFailedWrites(), opened + 2);
}

}  // namespace
