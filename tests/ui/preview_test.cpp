// File previews on files recovered from a real FAT volume (mkfs.fat + mtools): the loading
// dialog and its refusals, the Text, Hex and Image panes, the RTF view and the hand-over of
// Word and Excel documents to the desktop's viewer.
#include <QApplication>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTest>
#include <QTextDocument>
#include <QTextBlock>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <strings.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fat/fat_directory_tree.h"
#include "fat/fat_images.h"
#include "fat/fat_searched_partition.h"
#include "filetree/file_node.h"
#include "filetree/tree_deleter.h"
#include "support/memory_device.h"
#include "support/simple_file_properties.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/ui_services.h"
#include "ui/base/dialog_base.h"
#include "ui/base/strings.h"
#include "ui/preview/file_preview.h"
#include "ui/preview/image_window.h"
#include "ui/preview/office_viewer.h"
#include "ui/preview/preview_dialog.h"
#include "ui/preview/rtf_preview.h"
#include "ui/preview/temp_path.h"
#include "ui/preview/text_hex_panes.h"

namespace fs = std::filesystem;
using testsupport::MemoryDevice;
using testsupport::ScriptedMessages;
using testsupport::SimpleFileProperties;
using testsupport::TempDir;

namespace {

// Fixtures are found through the source directory fixed at compile time, so the tests don't depend
// on the folder they are started from.
const fs::path kSamples = fs::path(VEMORANT_SOURCE_DIR) / "tests/data/raw";

// A missing or unreadable file gives an empty vector rather than an error, because the iterator of
// a stream that failed to open is at its end from the start. In a comparison it therefore shows up
// as a difference in size.
std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary that closes at the end of the statement, so the bytes are in the file
// before the caller's next line opens it. The string is written by its length, which keeps
// embedded NUL bytes.
void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Text of numbered lines, long enough to cross the 1 MiB window twice.
std::string LongText() {
  std::string text;
  for (int i = 0; text.size() < 2600000; ++i) text += "line " + std::to_string(i) + " of the long text file\n";
  return text;
}

std::string Binary(size_t size) {
  std::string bytes(size, '\0');
  // The first term alone would repeat every 256 bytes; i / 251 shifts it so that block starts
  // differ. Byte 0 is 0x00, byte 256 is 0x01 and byte 1048576 is 4177 & 0xFF = 0x51, so a pane
  // that shows the wrong window gets caught.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  return bytes;
}

// One FAT16 volume holding every kind of file the preview tells apart, and its tree.
class PreviewVolume {
 public:
  // A constructor cannot use the ASSERT macros, so a step that fails returns early and leaves
  // root_ null. Ready() reports that, and SetUp turns it into a test failure.
  PreviewVolume() {
    if (!image_.Make(16, 16384)) return;
    const std::string host = dir_ / "host";
    fs::create_directories(host);
    WriteFile(host + "/notes.txt", LongText());
    WriteFile(host + "/data.bin", Binary(1500000));
    // On the host this copy has a plain name. Only its target inside the image carries the shell
    // characters, which the Word and Excel test looks up again by that same name.
    WriteFile(host + "/evil.doc", std::string(ReadAsString(kSamples / "ole_letter.doc")));
    const std::vector<std::pair<std::string, std::string>> files = {
        {(kSamples / "png_plasma.png").string(), "::/plasma.png"},
        {(kSamples / "jpg_jfif_baseline.jpg").string(), "::/photo.jpg"},
        {(kSamples / "bmp_info40.bmp").string(), "::/picture.bmp"},
        {(kSamples / "gif_plain.gif").string(), "::/anim.gif"},
        {(kSamples / "tif_strips_le.tif").string(), "::/scan.tif"},
        {(kSamples / "rtf_letter.rtf").string(), "::/letter.rtf"},
        {(kSamples / "ole_letter.doc").string(), "::/letter.doc"},
        {(kSamples / "ole_fruit.xls").string(), "::/fruit.xls"},
        {(kSamples / "wmf_standard.wmf").string(), "::/drawing.wmf"},
        {host + "/notes.txt", "::/notes.txt"},
        {host + "/data.bin", "::/data.bin"},
        {host + "/evil.doc", "::/a;$(touch pwned)'b.doc"},
    };
    // Both paths are quoted because the command goes through a shell, and the last target contains
    // a semicolon, a command substitution and an apostrophe. The first copy that fails ends the
    // setup.
    for (const auto& [from, to] : files)
      if (!fattest::Run("mcopy -i " + fattest::Quote(image_.path()) + " " + fattest::Quote(from) + " " +
                        fattest::Quote(to)))
        return;
    // The image is read only after the last mcopy, so the device holds the complete volume. It is
    // kept as a member because the tests read file data through it long after the tree is built.
    device_ = std::make_unique<MemoryDevice>(image_.Bytes());
    CFATSearchedPartitionInfo job;
    // The flags mark both FAT copies as seen and to be used, and allow FAT12 as well as FAT16 for
    // the boot sector.
    job.AddFlags(kFATFlagBootFAT12 | kFATFlagBootFAT16 | kFATFlagUseFAT1 | kFATFlagFAT1Seen | kFATFlagUseFAT2 |
                 kFATFlagFAT2Seen);
    CFATDirectoryTreeBuilder builder;
    // The tree belongs to this object from here on. The job and the builder are locals that end
    // with the constructor, while the nodes stay until the destructor frees them.
    root_ = builder.RunQuickBuild(nullptr, &job, device_.get(), 1);
  }
  ~PreviewVolume() {
    // The destructor's body runs before the members are destroyed, so the nodes are freed while
    // device_ still exists.
    if (root_ != nullptr) DeleteFileTree(root_);
  }

  bool Ready() const { return root_ != nullptr; }
  // Prints the tree with two spaces of indent per level, for finding out why a name isn't found. A
  // null node stands for the root, whose own name is not printed; root_ must not be null, which
  // SetUp checks before calling this.
  void Dump(CFileNode* n = nullptr, int depth = 0) const {
    if (!n) n = root_;
    for (CFileNode* c = n->GetFirstChild(); c; c = c->GetNextSibling()) {
      IFileProperties* p = c->GetProperties();
      std::printf("%*s%s\n", depth * 2, "", p ? p->GetName() : "(none)");
      Dump(c, depth + 1);
    }
  }
  // The pointer is borrowed. Tests that need slow or bad sectors build a device of their own from
  // its bytes instead of changing this one.
  IStorageDevice* Device() const { return device_.get(); }
  CFileNode* Find(const std::string& name) const { return Find(root_, name); }
  static std::string ReadAsString(const fs::path& p) {
    const auto bytes = ReadFile(p);
    return std::string(bytes.begin(), bytes.end());
  }

 private:
  // Searches depth first and returns the first match, or null. A node without properties cannot
  // match, but its children are still searched. The comparison ignores case because a short name
  // may come back from a FAT directory in another case than mcopy was given, which is also why the
  // tests lower the case of titles and file names.
  static CFileNode* Find(CFileNode* node, const std::string& name) {
    for (CFileNode* c = node->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
      IFileProperties* p = c->GetProperties();
      if (p != nullptr && ::strcasecmp(name.c_str(), p->GetName()) == 0) return c;
      if (CFileNode* deeper = Find(c, name)) return deeper;
    }
    return nullptr;
  }

  TempDir dir_;
  fattest::FatImage image_;
  std::unique_ptr<MemoryDevice> device_;
  CFileNode* root_ = nullptr;
};

// Points TMPDIR at a private folder, so what a preview leaves behind can be seen.
class ScopedTmp {
 public:
  ScopedTmp() {
    // The value is copied because the setenv call below may invalidate the pointer from getenv.
    // had_ tells a variable that was unset from one that was set to an empty value, so the
    // destructor can restore either state.
    if (const char* old = std::getenv("TMPDIR")) old_ = old, had_ = true;
    ::setenv("TMPDIR", dir_.path().c_str(), 1);
  }
  ~ScopedTmp() {
    // The singleton outlives this scope. Without this call it would go on naming a folder below
    // dir_, which is destroyed right after this body. It also removes a copy that was left for a
    // viewer.
    ui::CTempPathNameSignle::GetInstance().RemoveFolder();
    had_ ? ::setenv("TMPDIR", old_.c_str(), 1) : ::unsetenv("TMPDIR");
  }
  // Every file and folder below the temporary folder.
  std::vector<fs::path> Left() const {
    // Tests call this while the object is still alive, before the destructor's RemoveFolder. An
    // empty result therefore means that the preview cleaned up by itself.
    std::vector<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(dir_.path())) out.push_back(e.path());
    return out;
  }

 private:
  TempDir dir_;
  std::string old_;
  bool had_ = false;
};

// Runs `body` in both languages, for the screenshots.
void InBothLanguages(const std::function<void()>& body) {
  for (ui::Language language : {ui::kEnglish, ui::kGerman}) {
    ui::SetLanguage(language);
    body();
  }
  // English is set again at the end because other tests compare message texts and titles in
  // English.
  ui::SetLanguage(ui::kEnglish);
}

// Captures the viewer the preview opens: what kind it was and what it showed.
struct ViewerSpy {
  // The hook holds a pointer to this spy, so the spy has to stay where it is until its destructor
  // clears the hook. A spy created while another is alive takes the hook over, as the text test
  // does with its second one.
  explicit ViewerSpy(std::function<void(QDialog&)> look = {}) {
    ui::SetPreviewViewerHook([this, look](QDialog& d) {
      ++count;
      title = d.windowTitle();
      // The kind stays empty when the dialog is neither of the two known classes, so a comparison
      // with "preview" or "rtf" also fails for an unexpected dialog.
      if (auto* p = qobject_cast<ui::CFilePreViewDlg*>(&d)) {
        kind = "preview";
        tab = p->CurrentTab();
        path = pathSeen(d);
      } else if (dynamic_cast<ui::CRtfPreviewerDlg*>(&d) != nullptr) {
        kind = "rtf";
        text = static_cast<ui::CRtfPreviewerDlg&>(d).TextControl()->toPlainText();
      }
      // Sampled while the viewer is up, since the temporary file is expected to be gone once
      // PreviewFile returns. Without the check for an empty folder the test would look for the
      // file in the root directory.
      temporaryExists = !ui::CTempPathNameSignle::GetInstance().Folder().empty() &&
                        fs::exists(ui::CTempPathNameSignle::GetInstance().Folder() + "/~@!preview.tmp");
      // Runs last, so a callback that changes tabs or resizes the dialog does not alter the values
      // recorded above, such as the tab the dialog opened on.
      if (look) look(d);
    });
  }
  ~ViewerSpy() { ui::SetPreviewViewerHook({}); }
  static std::string pathSeen(QDialog&) { return {}; }

  int count = 0;
  std::string kind;
  int tab = -1;
  std::string path;
  QString title;
  QString text;
  bool temporaryExists = false;
};

// Stands in for the search for a viewer and for its start. The finder offers one fixed path, which
// need not exist because the launcher only records the call and reports success.
struct LaunchSpy {
  LaunchSpy() {
    ui::SetViewerFinder([] { return QStringList{QStringLiteral("/usr/bin/stub-viewer")}; });
    ui::SetViewerLauncher([this](const QString& program, const QStringList& arguments) {
      programs.push_back(program);
      argumentLists.push_back(arguments);
      // The bytes are read at launch time because the next preview removes the folder the copy
      // lies in. The test compares them after all three documents have been previewed.
      if (!arguments.isEmpty()) copies.push_back(ReadFile(arguments.front().toStdString()));
      return true;
    });
  }
  // Clears both functions, because the launcher's lambda holds a pointer to this object and must
  // not be called once it is gone.
  ~LaunchSpy() {
    ui::SetViewerFinder({});
    ui::SetViewerLauncher({});
  }
  std::vector<QString> programs;
  std::vector<QStringList> argumentLists;
  std::vector<std::vector<uint8_t>> copies;
};

// One volume serves the whole suite, since building it runs mcopy once for each file and then
// scans the result. The tests treat it as read-only, so they can run in any order.
class PreviewTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ui::InstallInterfacePump();  // as the program does at start: the runner keeps the dialog live
    volume_ = new PreviewVolume;
  }
  static void TearDownTestSuite() {
    delete volume_;
    volume_ = nullptr;
  }
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so the tests can use the volume
    // and its root without checking them again.
    ASSERT_TRUE(volume_->Ready());
    if (std::getenv("H46_DUMP")) volume_->Dump();
  }
  static PreviewVolume* volume_;
};
PreviewVolume* PreviewTest::volume_ = nullptr;

}  // namespace

// ---- refusals ----

TEST(PreviewRefusal, EachRefusalHasItsTextAndMakesNoTemporaryFile) {
  struct Case {
    const char* what;
    bool node;
    uint64_t size;
    WORD attributes;
    int validMask;
    QString expected;  // empty: previewable
  };
  // The limit is inclusive: 104857600 bytes (100 * 1048576) pass and one more is refused. The last
  // two rows each leave one bit out of the valid mask, and either gap is enough to let the file
  // through: with only kValidSize set, 104857601 bytes are still accepted and the folder attribute
  // is ignored.
  const Case cases[] = {
      {"nothing selected", false, 1, 0, 0xFF, "Please select a file to preview!"},
      {"size 0", true, 0, 0, 0xFF, "Cannot preview this file."},
      {"folder", true, 10, kFileAttributeDirectory, 0xFF, "Cannot preview directory."},
      {"encrypted", true, 10, kFileAttributeEncrypted, 0xFF, "Cannot preview encrypted file."},
      {"100 MiB + 1", true, 104857601, 0, 0xFF, "The file is too big to preview. (Max size: 100M)"},
      {"exactly 100 MiB", true, 104857600, 0, 0xFF, ""},
      {"size not valid", true, 104857601, 0, kValidAttributes, ""},
      {"attributes not valid", true, 104857601, kFileAttributeDirectory, kValidSize, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimpleFileProperties props("f.bin", c.size, c.attributes);
    props.validMask = c.validMask;
    CFileNode node;
    node.SetProperties(&props);
    const unsigned id = ui::CheckPreviewable(c.node ? &node : nullptr);
    EXPECT_EQ(ui::LoadString(id), c.expected);
    // Accepted rows stop here because the call below passes a null device. For the refused rows
    // this also shows that the refusal comes before anything is read.
    if (c.expected.isEmpty()) continue;
    ScopedTmp tmp;
    ScriptedMessages messages;
    ui::PreviewFile(nullptr, c.node ? &node : nullptr, nullptr);
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_EQ(messages.texts[0], c.expected);
    EXPECT_EQ(messages.captions[0], "Vemorant");
    EXPECT_TRUE(tmp.Left().empty());
  }
}

// ---- the whole sequence on files of the FAT volume ----

TEST_F(PreviewTest, PicturesOpenOnTheImageTabAndLeaveNothingBehind) {
  for (const char* name : {"plasma.png", "photo.jpg", "picture.bmp", "anim.gif", "scan.tif"}) {
    SCOPED_TRACE(name);
    ScopedTmp tmp;
    ScriptedMessages messages;
    // Declared after ScopedTmp and therefore destroyed before it, so the hook is cleared before
    // the temporary folder goes away.
    ViewerSpy spy;
    CFileNode* node = volume_->Find(name);
    ASSERT_NE(node, nullptr);
    ui::PreviewFile(nullptr, node, volume_->Device());
    EXPECT_TRUE(messages.texts.empty());
    EXPECT_EQ(spy.count, 1);
    EXPECT_EQ(spy.kind, "preview");
    EXPECT_EQ(spy.tab, ui::CFilePreViewDlg::kTabImage);
    // The name keeps the case stored on the volume, hence the lower-casing. The suffix follows the
    // name directly, without a space before the dash.
    EXPECT_EQ(spy.title.toLower(), QString::fromLatin1(name) + "- file preview");
    // Together with the next line this covers the life of the temporary file: it is there while
    // the viewer is open and gone when PreviewFile returns.
    EXPECT_TRUE(spy.temporaryExists);
    EXPECT_TRUE(tmp.Left().empty());
  }
}

TEST_F(PreviewTest, TextAndBinaryFilesOpenOnTheTextTabWithTheRecoveredBytes) {
  ScopedTmp tmp;
  ScriptedMessages messages;
  QString firstPage;
  ViewerSpy spy([&](QDialog& d) {
    auto& dlg = static_cast<ui::CFilePreViewDlg&>(d);
    firstPage = dlg.TextPane()->toPlainText();
  });
  ui::PreviewFile(nullptr, volume_->Find("notes.txt"), volume_->Device());
  EXPECT_EQ(spy.kind, "preview");
  EXPECT_EQ(spy.tab, ui::CFilePreViewDlg::kTabText);
  // The pane shows a line feed as a space and then separates its own lines with a newline, so the
  // text has " \n" where the file has "\n".
  EXPECT_TRUE(firstPage.startsWith("line 0 of the long text file \nline 1 of the long text file"));
  // A picture format Qt cannot read shows the warning and opens on Text.
  ViewerSpy wmf([&](QDialog& d) {
    auto& dlg = static_cast<ui::CFilePreViewDlg&>(d);
    EXPECT_FALSE(dlg.ImagePane()->HasPicture());
    EXPECT_EQ(dlg.ImagePane()->WarningText(), "Warning! Not support the image format!");
  });
  ui::PreviewFile(nullptr, volume_->Find("drawing.wmf"), volume_->Device());
  // A .wmf counts as a picture by name, but the dialog picks its first tab by whether the picture
  // loads. The warning is shown inside the Image pane and not as a message box, so the list of
  // messages stays empty.
  EXPECT_EQ(wmf.tab, ui::CFilePreViewDlg::kTabText);
  EXPECT_TRUE(messages.texts.empty());
  EXPECT_TRUE(tmp.Left().empty());
}

TEST_F(PreviewTest, RtfOpensInTheRichViewWithItsText) {
  ScopedTmp tmp;
  ScriptedMessages messages;
  ViewerSpy spy;
  ui::PreviewFile(nullptr, volume_->Find("letter.rtf"), volume_->Device());
  EXPECT_EQ(spy.kind, "rtf");
  EXPECT_EQ(spy.title.toLower(), "letter.rtf");
  EXPECT_FALSE(spy.text.trimmed().isEmpty());
  // Backslashes and braces are the marks of raw RTF. If none is left, the text went through the
  // converter and was not shown as source.
  EXPECT_FALSE(spy.text.contains('\\'));
  EXPECT_FALSE(spy.text.contains('{'));
  EXPECT_TRUE(tmp.Left().empty());
}

TEST_F(PreviewTest, WordAndExcelGoToTheViewerAsACopyUnderTheirOwnName) {
  ScopedTmp tmp;
  ScriptedMessages messages;
  ViewerSpy spy;
  LaunchSpy launch;
  // The order matters below: copies[0] and copies[1] belong to the first two names. The third
  // holds the same bytes as letter.doc and tests only how the name is handled.
  for (const char* name : {"letter.doc", "fruit.xls", "a;$(touch pwned)'b.doc"}) {
    SCOPED_TRACE(name);
    ui::PreviewFile(nullptr, volume_->Find(name), volume_->Device());
    ASSERT_FALSE(launch.argumentLists.empty());
    const QStringList args = launch.argumentLists.back();
    ASSERT_EQ(args.size(), 1);  // one argument, the whole path: nothing for a shell to split
    // The copy keeps the document's own name, shell characters included, because a viewer shows
    // that name and chooses its format by the extension.
    EXPECT_EQ(QString::fromStdString(fs::path(args[0].toStdString()).filename().string()).toLower(), name);
    EXPECT_EQ(fs::path(args[0].toStdString()).parent_path(), ui::CTempPathNameSignle::GetInstance().Folder());
    EXPECT_EQ(launch.programs.back(), "/usr/bin/stub-viewer");
    // The copy stays for the viewer; the temporary file itself is gone.
    EXPECT_TRUE(fs::exists(args[0].toStdString()));
    EXPECT_FALSE(fs::exists(ui::CTempPathNameSignle::GetInstance().Folder() + "/~@!preview.tmp"));
  }
  EXPECT_EQ(launch.copies[0], ReadFile(kSamples / "ole_letter.doc"));
  EXPECT_EQ(launch.copies[1], ReadFile(kSamples / "ole_fruit.xls"));
  // Word and Excel documents open no dialog of the program itself, so the viewer hook must not
  // have been called.
  EXPECT_EQ(spy.count, 0);
  EXPECT_TRUE(messages.texts.empty());
  // The next preview removes the folder the viewer was given.
  const std::string kept = ui::CTempPathNameSignle::GetInstance().Folder();
  ui::PreviewFile(nullptr, volume_->Find("plasma.png"), volume_->Device());
  EXPECT_FALSE(fs::exists(kept));
  // A shell that expanded the third name would have run its touch command and created this file in
  // the working directory.
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_TRUE(tmp.Left().empty());
}

TEST_F(PreviewTest, WithoutAViewerTheUserIsToldAndNothingStarts) {
  ScopedTmp tmp;
  ScriptedMessages messages;
  ui::SetViewerFinder([] { return QStringList(); });
  int launched = 0;
  // The comma expression counts the call and then reports success, so a launch that should not
  // happen is visible in the counter.
  ui::SetViewerLauncher([&](const QString&, const QStringList&) { return ++launched, true; });
  ui::PreviewFile(nullptr, volume_->Find("fruit.xls"), volume_->Device());
  // Both functions are cleared before the first ASSERT, which returns from the test when it fails.
  // Otherwise the launcher would keep a reference to the local counter.
  ui::SetViewerFinder({});
  ui::SetViewerLauncher({});
  EXPECT_EQ(launched, 0);
  ASSERT_EQ(messages.texts.size(), 1u);
  EXPECT_TRUE(messages.texts[0].startsWith("No program to show Word or Excel documents"));
  EXPECT_TRUE(tmp.Left().empty());
}

// Viewers as small programs on PATH: each notes its arguments in <name>.args and ends with the
// status it was given; a status of -1 leaves the program out.
struct StubViewers {
  explicit StubViewers(const std::vector<std::pair<std::string, int>>& viewers) {
    for (const auto& [name, status] : viewers) {
      if (status < 0) continue;
      const std::string script = dir / name;
      // The script uses only what the shell has built in, because PATH holds nothing but the stubs
      // while it runs. Each argument goes on a line of its own, so a path with spaces still counts
      // as one, and the file is written before the script exits with its status.
      WriteFile(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (dir / (name + ".args")) + "'\nexit " +
                            std::to_string(status) + "\n");
      // Replaces the mode the file was created with. Without the execute bit the stub could not be
      // started or found as a program.
      fs::permissions(script, fs::perms::owner_all);
    }
  }
  // The arguments the viewer was started with; empty when it was not started.
  QStringList Arguments(const std::string& name) const {
    const std::string args = dir / (name + ".args");
    if (!fs::exists(args)) return {};
    const auto bytes = ReadFile(args);
    // Skipping empty parts drops the piece after the final newline, so one argument gives a list
    // of one entry.
    return QString::fromUtf8(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()))
        .split('\n', Qt::SkipEmptyParts);
  }
  TempDir dir;
};

TEST(PreviewOffice, TheFirstViewerThatOpensTheDocumentShowsItAndTheUserHearsWhenNoneDoes) {
  struct Case {
    const char* what;
    int xdgOpen, libreoffice, soffice;  // exit status; -1: not installed
    bool opened;
    std::vector<std::string> started;  // the viewers that were tried, in order
  };
  // A status other than 0 passes the document on to the next viewer. In the first row LibreOffice
  // is installed but must stay untouched, because xdg-open returned 0. In the second row the 3
  // from xdg-open leads to libreoffice, and soffice is missing.
  const Case cases[] = {
      {"xdg-open opens it", 0, 0, -1, true, {"xdg-open"}},
      {"xdg-open has no handler: LibreOffice opens it", 3, 0, -1, true, {"xdg-open", "libreoffice"}},
      {"only soffice, which opens it", -1, -1, 0, true, {"soffice"}},
      {"every viewer fails", 3, 1, 1, false, {"xdg-open", "libreoffice", "soffice"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTmp tmp;
    StubViewers stubs({{"xdg-open", c.xdgOpen}, {"libreoffice", c.libreoffice}, {"soffice", c.soffice}});
    // The whole PATH is replaced, not extended, so a viewer installed on the test machine can
    // neither be found nor opened.
    testsupport::ScopedEnv path("PATH", stubs.dir.path().string());
    ScriptedMessages messages;
    // As a preview does first: the private folder the copy goes to.
    ASSERT_FALSE(ui::CTempPathNameSignle::GetInstance().CreateTempFileName().empty());
    EXPECT_EQ(ui::LaunchOfficeViewer(nullptr, (kSamples / "ole_letter.doc").string(), "letter.doc",
                                     ui::OfficeKind::kWord),
              c.opened);
    QStringList started;
    // The names are checked in a fixed order, so the list tells which viewers were started. A
    // viewer that ran has at least the document's path among its arguments and so cannot look as
    // if it had not been started.
    for (const char* name : {"xdg-open", "libreoffice", "soffice"})
      if (!stubs.Arguments(name).isEmpty()) started << name;
    QStringList expected;
    for (const std::string& name : c.started) expected << QString::fromStdString(name);
    EXPECT_EQ(started, expected);
    // Each got the copy under its own name; LibreOffice opens it read-only.
    const QStringList xdg = stubs.Arguments("xdg-open");
    if (!xdg.isEmpty()) {
      ASSERT_EQ(xdg.size(), 1);
      EXPECT_TRUE(xdg[0].endsWith("/letter.doc"));
      // The stub has already ended here, so this also shows that the copy stays after the viewer
      // returns.
      EXPECT_EQ(ReadFile(xdg[0].toStdString()), ReadFile(kSamples / "ole_letter.doc"));
    }
    for (const char* office : {"libreoffice", "soffice"}) {
      const QStringList args = stubs.Arguments(office);
      if (args.isEmpty()) continue;
      // The option and the path arrive as two separate arguments, with the option first.
      ASSERT_EQ(args.size(), 2);
      EXPECT_EQ(args[0], "--view");
      EXPECT_TRUE(args[1].endsWith("/letter.doc"));
    }
    if (c.opened) {
      EXPECT_TRUE(messages.texts.empty());
    } else {
      ASSERT_EQ(messages.texts.size(), 1u);
      // The message names the viewers that were tried. Only the last row fails, and there all
      // three are installed, so the full list is expected.
      EXPECT_EQ(messages.texts[0], ui::LoadString(ui::kTemplateText + 3052).arg("xdg-open, libreoffice, soffice"));
    }
  }
}

TEST(PreviewOffice, DocNameWithoutACompoundFileFallsBackToThePreview) {
  TempDir dir;
  const std::string path = dir / "x.tmp";
  WriteFile(path, "not a compound file at all");
  ScriptedMessages messages;
  // The upper-case extension still marks the file as a Word document, but the content doesn't bear
  // that out. The user is told, and false lets the caller go on with the ordinary preview.
  EXPECT_FALSE(ui::PreviewOfficeDocument(nullptr, path, "report.DOC"));
  ASSERT_EQ(messages.texts.size(), 1u);
  EXPECT_EQ(messages.texts[0], "Failed to preview the file. The file is neither a valid Word nor Excel document.");
  // A name without an office extension also returns false, but silently: the count of messages
  // stays at one.
  EXPECT_FALSE(ui::PreviewOfficeDocument(nullptr, path, "report.txt"));
  EXPECT_EQ(messages.texts.size(), 1u);
  // Stream names decide, not names: a workbook stream beside a Word stream is Word first.
  EXPECT_EQ(ui::GetOfficeDocumentKind((kSamples / "ole_workbook_first.ole").string()), ui::OfficeKind::kWord);
  EXPECT_EQ(ui::GetOfficeDocumentKind((kSamples / "ole_fruit.xls").string()), ui::OfficeKind::kExcel);
  EXPECT_EQ(ui::GetOfficeDocumentKind((kSamples / "ole_slides.ole").string()), ui::OfficeKind::kNone);
}

// ---- loading: failure and cancel ----

namespace {
// Reads slowly, so that Cancel lands while the writer runs.
class SlowDevice : public MemoryDevice {
 public:
  using MemoryDevice::MemoryDevice;
  // The flag and the counter change before the pause, so a read that is still waiting is already
  // counted. A pause of 100 ms against a timer of 10 ms gives the test several chances to click
  // during a single read.
  BOOL ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
    reading = true;
    ++reads;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return MemoryDevice::ReadSectors(buffer, first, count);
  }
  // These are atomic so that the timer's callback can look at them while ReadSectors runs on
  // another thread.
  std::atomic<bool> reading{false};
  std::atomic<int> reads{0};
};
}  // namespace

TEST_F(PreviewTest, CancelWhileLoadingEndsSilentlyAndLeavesNoFile) {
  ScopedTmp tmp;
  ScriptedMessages messages;
  ViewerSpy spy;
  // Works on the shared volume's bytes but is a device of its own, so the delay does not reach the
  // other tests.
  SlowDevice slow(static_cast<MemoryDevice*>(volume_->Device())->Bytes());
  bool sawDialog = false;
  int readsAtCancel = 0;
  QTimer poll;
  // Cancel once the writer is reading the file's data, with the dialog up.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    // Waits for the first read and then acts once. Without the second condition later timer ticks
    // would click again on a button that is already disabled.
    if (!slow.reading || sawDialog) return;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<ui::CPreviewLoadingDlg*>(w); d != nullptr && d->isVisible()) {
        sawDialog = true;
        // Taken before the click, so the number of reads after Cancel is not understated. The
        // click is delivered at once, which is why the title and the button can be checked on the
        // lines after it.
        readsAtCancel = slow.reads.load();
        QTest::mouseClick(d->CancelButton(), Qt::LeftButton);
        EXPECT_EQ(d->windowTitle(), "Cancelling...");
        EXPECT_FALSE(d->CancelButton()->isEnabled());
      }
  });
  poll.start(10);
  // This call returns only when loading has ended. The timer fires meanwhile because the events
  // are processed while the dialog is up.
  ui::PreviewFile(nullptr, volume_->Find("data.bin"), &slow);
  EXPECT_TRUE(sawDialog);
  // In reads, not time: the writer stops at its next read after Cancel, long before the file's end.
  EXPECT_LE(slow.reads.load() - readsAtCancel, 2) << "reads after Cancel";
  EXPECT_EQ(spy.count, 0);
  EXPECT_TRUE(messages.texts.empty());
  EXPECT_TRUE(tmp.Left().empty());
}

TEST_F(PreviewTest, UnreadableDataSaysCannotPreview) {
  ScopedTmp tmp;
  ScriptedMessages messages;
  ViewerSpy spy;
  MemoryDevice broken(static_cast<MemoryDevice*>(volume_->Device())->Bytes());
  // Every sector from 200 to the end is marked bad. The node comes from the tree that was built on
  // the intact device, so the file is still found and only reading its data can fail.
  for (uint64_t s = 200; s < broken.GetSectorCount(); ++s) broken.MarkBad(s);
  ui::PreviewFile(nullptr, volume_->Find("data.bin"), &broken);
  ASSERT_EQ(messages.texts.size(), 1u);
  EXPECT_EQ(messages.texts[0], "Cannot preview this file.");
  EXPECT_EQ(spy.count, 0);
  EXPECT_TRUE(tmp.Left().empty());
}

TEST_F(PreviewTest, LoadingDialogScreenshots) {
  InBothLanguages([&] {
    // The load itself is not run, so the path is never created. Start and Added are called by hand
    // to give the picture a fixed progress: 600000 of 1500000 bytes, or 40 percent.
    ui::CPreviewLoadingDlg dlg(volume_->Device(), volume_->Find("data.bin"), "/nonexistent/x");
    dlg.Start(1500000);
    dlg.Added(600000);
    dlg.show();
    QTest::qWait(10);
    EXPECT_TRUE(testsupport::SaveScreenshot(&dlg, "preview_loading"));
  });
}

// ---- the Text and Hex panes ----

namespace {
std::unique_ptr<ui::CTextFilePreViewEdit> TextPane(const std::string& path) {
  auto pane = std::make_unique<ui::CTextFilePreViewEdit>();
  pane->resize(400, 300);
  pane->Open(path);
  return pane;
}
}  // namespace

TEST(PreviewPanes, TextLinesBreakAtLineFeedsAndTheLengthLimitOnCharacterBoundaries) {
  TempDir dir;
  struct Case {
    const char* what;
    std::string bytes;
    // Holds the offset of each line's first byte and, as the last entry, the size of the file.
    // There is thus one entry more than there are lines: "ab\ncd\n" gives 0, 3, 6 for two lines.
    std::vector<uint32_t> starts;
  };
  std::string noFeeds(500, 'a');
  // "é" (C3 A9) straddling byte 159/160 moves the break one byte earlier.
  std::string split = std::string(159, 'a') + "\xC3\xA9" + std::string(10, 'b');
  // A three-byte character ending at 160 moves it back two.
  std::string split3 = std::string(158, 'a') + "\xE2\x82\xAC" + std::string(10, 'b');
  // Without line feeds the first line takes 160 bytes and the following ones 159, so 500 bytes
  // break at 160, 319 and 478 and leave 22. In the two split cases, both 171 bytes long, a break
  // at 160 would cut the character, so it moves to that character's first byte, 159 or 158.
  const Case cases[] = {
      {"one byte", "x", {0, 1}},
      {"final line feed starts no empty line", "ab\ncd\n", {0, 3, 6}},
      {"no line feeds", noFeeds, {0, 160, 319, 478, 500}},
      {"two-byte character at the break", split, {0, 159, 171}},
      {"three-byte character at the break", split3, {0, 158, 171}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(dir / "t", c.bytes);
    auto pane = TextPane(dir / "t");
    EXPECT_EQ(pane->LineStarts(), c.starts);
    EXPECT_EQ(pane->LineCount(), static_cast<int>(c.starts.size()) - 1);
  }
  WriteFile(dir / "t", split);
  auto pane = TextPane(dir / "t");
  pane->ShowPage(0);
  // A break forced by the length limit adds only the newline. No space comes before it, unlike at
  // a real line feed, because no byte of the file stands there.
  EXPECT_EQ(pane->toPlainText(), QString(159, 'a') + "\n" + QString::fromUtf8("\xC3\xA9") + QString(10, 'b'));
}

TEST(PreviewPanes, EachLineShowsAsUtf8WhenItIsElseAsWindows1252) {
  TempDir dir;
  // The same words in both encodings: 24 bytes as UTF-8 and 16 as Windows-1252, where 0x80 is the
  // euro sign and 0x84 and 0x93 are the quotation marks.
  const QString words = QString::fromUtf8("Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC 5 \xE2\x80\x9Equote\xE2\x80\x9C");
  std::string euros;  // 66 three-byte characters: 198 bytes, one line longer than the limit
  for (int i = 0; i < 66; ++i) euros += "\xE2\x82\xAC";
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<uint32_t> starts;
    QString text;
  };
  // In the row of euro signs byte 160 lies inside the 54th character, which covers bytes 159 to
  // 161. The break moves to 159, leaving 53 characters on the first line and 13 on the second. In
  // the mixed row each line is decoded by itself, although only the second is valid UTF-8.
  const Case cases[] = {
      {"Windows-1252", "Gr\xFC\xDF \x80 5 \x84quote\x93", {0, 16}, words},
      {"UTF-8", words.toStdString(), {0, 24}, words},
      {"each line on its own", "Gr\xFC\xDF\n" + QStringLiteral("Grüß").toStdString(), {0, 5, 11},
       QStringLiteral("Grüß \nGrüß")},
      {"UTF-8 longer than the limit breaks between characters", euros, {0, 159, 198},
       QString(53, QChar(0x20AC)) + "\n" + QString(13, QChar(0x20AC))},
      // 0x80 is a UTF-8 continuation byte, but no character is cut here: the break stays.
      {"Windows-1252 longer than the limit", std::string(200, '\x80'), {0, 160, 200},
       QString(160, QChar(0x20AC)) + "\n" + QString(40, QChar(0x20AC))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(dir / "t", c.bytes);
    auto pane = TextPane(dir / "t");
    EXPECT_EQ(pane->LineStarts(), c.starts);
    pane->ShowPage(0);
    EXPECT_EQ(pane->toPlainText(), c.text);
    // A replacement character would mean that a line was decoded as UTF-8 without being valid
    // UTF-8.
    EXPECT_FALSE(pane->toPlainText().contains(QChar(QChar::ReplacementCharacter)));
  }
}

TEST(PreviewPanes, HexLinesAndTheLastShortLine) {
  TempDir dir;
  // The length is given because the data starts with a NUL byte, where a plain literal would end.
  // It also leaves out the final AB, so the file is one full row of 16 bytes and a second row of
  // 2.
  WriteFile(dir / "h", std::string("\x00\x41\x7F\xFFhello world!\n\tAB", 18));
  ui::CHexFilePreViewEdit hex;
  hex.resize(700, 300);
  ASSERT_TRUE(hex.Open(dir / "h"));
  EXPECT_EQ(hex.LineCount(), 2);
  hex.ShowPage(0);
  const QStringList lines = hex.toPlainText().split('\n');
  // LineCount leaves out the header, so two rows of data make three lines of text.
  ASSERT_EQ(lines.size(), 3);
  EXPECT_EQ(lines[0], ui::CHexFilePreViewEdit::HeaderLine());
  EXPECT_EQ(lines[1], "00000000   00 41 7F FF 68 65 6C 6C 6F 20 77 6F 72 6C 64 21   .A..hello world!");
  // Each of the 14 missing bytes is padded with three spaces, which keeps the text column in the
  // same place as on a full row. Control characters show as dots.
  EXPECT_EQ(lines[2], "00000010   0A 09" + QString(14 * 3, ' ') + "   ..");
  // One byte: one line each.
  WriteFile(dir / "one", "z");
  ASSERT_TRUE(hex.Open(dir / "one"));
  EXPECT_EQ(hex.LineCount(), 1);
  auto text = TextPane(dir / "one");
  EXPECT_EQ(text->LineCount(), 1);
  // Refused: missing, and 100 MiB + 1.
  EXPECT_FALSE(hex.Open(dir / "missing"));
  EXPECT_EQ(hex.LineCount(), 0);
  { std::ofstream big(dir / "big", std::ios::binary); big.seekp(104857600); big.put('x'); }
  // The file was made by writing a single byte at offset 104857600, so it has 104857601 bytes, one
  // over the limit, without 100 MiB having to be written.
  EXPECT_FALSE(hex.Open(dir / "big"));
  EXPECT_EQ(hex.LineCount(), 0);
}

TEST(PreviewPanes, PagesAcrossTheOneMegabyteWindowShowTheFilesBytes) {
  TempDir dir;
  const std::string text = LongText();
  const std::string bin = Binary(3 * 1048576 + 7);
  WriteFile(dir / "t", text);
  WriteFile(dir / "b", bin);
  auto pane = TextPane(dir / "t");
  const auto& starts = pane->LineStarts();
  // Finds the line that holds the first byte after the first window. The checks below make sure it
  // starts at or before that byte and that the next line starts after it.
  const int line = pane->OffsetToLine(1048576);
  ASSERT_GT(line, 0);
  EXPECT_LE(starts[static_cast<size_t>(line)], 1048576u);
  EXPECT_GT(starts[static_cast<size_t>(line) + 1], 1048576u);
  // The order makes the window move forward across the boundary, on to the end of the file and
  // back to the start.
  for (int first : {line - 1, line, pane->LineCount() - 1, 0}) {
    SCOPED_TRACE(first);
    pane->ShowPage(first);
    // ShowPage doesn't scroll past the last full page, so the expected first line is limited in
    // the same way.
    const int shown = std::min(first, pane->LineCount() - pane->LinesPerPage());
    const uint32_t from = starts[static_cast<size_t>(shown)];
    // For the last page this uses the extra entry at the end of the starts, which is the size of
    // the file.
    const uint32_t to = starts[static_cast<size_t>(std::min(shown + pane->LinesPerPage(), pane->LineCount()))];
    QString want = QString::fromStdString(text.substr(from, to - from));
    // Line feeds in the file appear as spaces, while the newlines in the pane only separate its
    // lines. Replacing the first and removing the second makes the two texts comparable, wherever
    // the lines break.
    want.replace('\n', ' ');
    EXPECT_EQ(pane->toPlainText().remove('\n'), want);
  }
  ui::CHexFilePreViewEdit hex;
  hex.resize(700, 300);
  ASSERT_TRUE(hex.Open(dir / "b"));
  // The last row of the first window, the first row of the second and of the third, and the short
  // row of 7 bytes at the very end.
  for (uint32_t offset : {1048576u - 16, 1048576u, 2u * 1048576, 3u * 1048576}) {
    SCOPED_TRACE(offset);
    hex.ShowPage(static_cast<int>(offset / 16));
    const QStringList lines = hex.toPlainText().split('\n');
    ASSERT_GE(lines.size(), 2);
    // The first row is read from the page itself, because near the end of the file ShowPage starts
    // earlier than asked.
    const uint32_t firstShown = lines[1].left(8).toUInt(nullptr, 16);
    for (int i = 1; i < lines.size(); ++i) {
      const uint32_t at = firstShown + static_cast<uint32_t>(i - 1) * 16;
      EXPECT_EQ(lines[i].left(8).toUInt(nullptr, 16), at);
      // Eight digits of offset and three spaces put the row's first byte at column 11.
      EXPECT_EQ(lines[i].mid(11, 2).toUInt(nullptr, 16), static_cast<uint8_t>(bin[at]));
    }
    EXPECT_LE(hex.WindowEnd() - hex.WindowStart(), ui::kPreviewWindowSize);
  }
  // The bottom shows the last full page.
  hex.ShowPage(hex.LineCount() - 1);
  // 3 MiB is 0x300000, where the last row starts with the 7 bytes that remain.
  EXPECT_TRUE(hex.toPlainText().split('\n').last().startsWith("00300000"));
}

TEST(PreviewDialog, TextAndHexCarryTheBytePositionAndScrollByLines) {
  TempDir dir;
  WriteFile(dir / "t", LongText());
  ui::CFilePreViewDlg dlg(dir / "t", "notes.txt");
  dlg.resize(640, 480);
  dlg.show();
  QTest::qWait(10);
  ASSERT_EQ(dlg.CurrentTab(), ui::CFilePreViewDlg::kTabText);
  dlg.SelectTab(ui::CFilePreViewDlg::kTabHex);
  // Row 10 of the Hex pane starts at byte 160, which is the position that has to survive the
  // change of tabs.
  dlg.ScrollBar()->setValue(10);
  dlg.SelectTab(ui::CFilePreViewDlg::kTabText);
  EXPECT_EQ(dlg.Position(), dlg.TextPane()->OffsetToLine(160));
  // Line 4 holds byte 160 ("line N of the long text file\n" is 28 or 29 bytes).
  EXPECT_EQ(dlg.Position(), 5);
  dlg.SelectTab(ui::CFilePreViewDlg::kTabHex);
  // Going back starts from the beginning of the line, not from the old row: byte 145 / 16 gives
  // row 9, so a round trip can move the position up a little.
  EXPECT_EQ(dlg.Position(), static_cast<int>(dlg.TextPane()->LineToOffset(5) / 16));
  const int before = dlg.Position();
  QTest::keyClick(dlg.HexPane(), Qt::Key_Down);
  EXPECT_EQ(dlg.Position(), before + 1);
  QTest::keyClick(dlg.HexPane(), Qt::Key_PageDown);
  EXPECT_EQ(dlg.Position(), before + 1 + dlg.HexPane()->LinesPerPage());
  dlg.ScrollAction(QAbstractSlider::SliderToMaximum);
  // The end of the scroll range is the first row of the last full page, not the last row.
  EXPECT_EQ(dlg.Position(), dlg.HexPane()->LineCount() - dlg.HexPane()->LinesPerPage());
  dlg.ScrollAction(QAbstractSlider::SliderToMinimum);
  EXPECT_EQ(dlg.Position(), 0);
  EXPECT_TRUE(dlg.HexPane()->toPlainText().split('\n').value(1).startsWith("00000000"));
  // Asks for less than the dialog allows, to show that it keeps a minimum size of 200 in both
  // directions.
  dlg.resize(50, 50);
  EXPECT_GE(dlg.width(), 200);
  EXPECT_GE(dlg.height(), 200);
}

// ---- the Image pane ----

TEST(PreviewImage, FitShrinksOnlyAndActualSizeScrollsToTheEdge) {
  TempDir dir;
  auto save = [&](const char* name, int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::blue);
    img.save(QString::fromStdString(dir / name));
    return dir / name;
  };
  ui::CImageWindow pane;
  pane.resize(200, 100);
  pane.show();
  // Sizes come from the viewport, since a frame can make it smaller than the widget and the
  // picture is laid out inside the viewport.
  const int cw = pane.viewport()->width(), ch = pane.viewport()->height();
  // As large as the pane: drawn at its actual size in fit mode.
  ASSERT_TRUE(pane.LoadImage(save("same.png", cw, ch)));
  EXPECT_EQ(pane.DestinationRect(), QRect(0, 0, cw, ch));
  // Twice as wide, as high: half size, centred vertically, inside a one-pixel margin.
  ASSERT_TRUE(pane.LoadImage(save("wide.png", 2 * cw, ch)));
  // Fitting the width halves the height. If the viewport were 98 high, the picture would be 49
  // high and start at (98 - 49) / 2 + 1 = 25, with 47 rows left inside the margin.
  const int scaled = static_cast<int>((1.0) * ch / 2.0);
  EXPECT_EQ(pane.DestinationRect(), QRect(1, (ch - scaled) / 2 + 1, cw - 2, scaled - 2));
  // Smaller: centred, unscaled.
  ASSERT_TRUE(pane.LoadImage(save("small.png", 20, 10)));
  EXPECT_EQ(pane.DestinationRect(), QRect((cw - 20) / 2, (ch - 10) / 2, 20, 10));
  // Actual size: bars as needed, the far right stops at the picture's edge.
  ASSERT_TRUE(pane.LoadImage(save("big.png", 1000, 50)));
  pane.SetFitMode(false);
  // The picture is 1000 wide and 50 high in a pane of about 200 by 100, so only the width needs a
  // bar.
  EXPECT_TRUE(pane.horizontalScrollBar()->isVisible());
  EXPECT_FALSE(pane.verticalScrollBar()->isVisible());
  pane.horizontalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
  EXPECT_EQ(pane.HorzPos() + pane.viewport()->width(), 1000);
  // Growing the pane moves the position back: no empty column on the right.
  pane.resize(600, 100);
  EXPECT_EQ(pane.HorzPos() + pane.viewport()->width(), 1000);
  pane.resize(1200, 100);
  // At 1200 the pane is wider than the picture, so there is nothing to scroll and the position
  // returns to 0.
  EXPECT_EQ(pane.HorzPos(), 0);
  EXPECT_FALSE(pane.horizontalScrollBar()->isVisible());
  // The pane is made narrow again first, because at this width the actual size would need the
  // horizontal bar. That it is missing afterwards is then due to fit mode.
  pane.resize(200, 100);
  pane.SetFitMode(true);
  EXPECT_FALSE(pane.horizontalScrollBar()->isVisible());
  EXPECT_FALSE(pane.verticalScrollBar()->isVisible());
}

TEST(PreviewImage, UndecodableAndOversizedPicturesShowTheWarning) {
  TempDir dir;
  WriteFile(dir / "junk", "GIF89a but nothing else");
  ui::CImageWindow pane;
  EXPECT_FALSE(pane.LoadImage(dir / "junk"));
  EXPECT_FALSE(pane.LoadImage((kSamples / "wmf_standard.wmf").string()));
  // A PNG header claiming 60000 x 60000 pixels: refused before any pixel is allocated.
  QImage tiny(1, 1, QImage::Format_RGB32);
  tiny.fill(Qt::red);
  tiny.save(QString::fromStdString(dir / "huge.png"));
  std::vector<uint8_t> png = ReadFile(dir / "huge.png");
  ASSERT_GT(png.size(), 24u);
  // The width sits at offset 16, after the 8-byte signature and the chunk's 4-byte length and
  // 4-byte type, and the height follows at 20. 60000 is 0x0000EA60. At four bytes a pixel such a
  // picture would take 14.4 billion bytes.
  for (int i : {16, 20}) {  // IHDR width, height (big-endian); the CRC no longer matches
    png[static_cast<size_t>(i)] = 0;
    png[static_cast<size_t>(i) + 1] = 0;
    png[static_cast<size_t>(i) + 2] = 0xEA;
    png[static_cast<size_t>(i) + 3] = 0x60;
  }
  WriteFile(dir / "huge.png", std::string(png.begin(), png.end()));
  EXPECT_FALSE(pane.LoadImage(dir / "huge.png"));
  EXPECT_FALSE(pane.HasPicture());
  EXPECT_EQ(pane.WarningText(), "Warning! Not support the image format!");
}

// ---- RTF ----

TEST(PreviewRtf, IsRtfFileEdges) {
  TempDir dir;
  struct Case {
    const char* what;
    std::string bytes;
    bool rtf;
  };
  // A file counts as RTF when it starts with {\rt, in either case of the two letters, and ends
  // with a closing brace. Only CR, LF and NUL may follow that brace; a space may not. The explicit
  // length of 13 keeps the two NUL bytes in the third row. The two long rows show that the end is
  // looked for in the file's tail, not in its first bytes.
  const Case cases[] = {
      {"plain", "{\\rtf1 hello}", true},
      {"upper case RT", "{\\RTf1 hello}", true},
      {"closing brace then CR LF NUL", std::string("{\\rtf1 x}\r\n\0\0", 13), true},
      {"trailing space", "{\\rtf1 x} ", false},
      {"four bytes only", "{\\rt", false},
      {"five bytes", "{\\rt}", true},
      {"no opening", "\\rtf1 x}", false},
      {"long, end read from the tail", "{\\rtf1 " + std::string(2000, 'a') + "}\n", true},
      {"long, brace only in the head", "{\\rtf1 }" + std::string(2000, 'a'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(dir / "r", c.bytes);
    EXPECT_EQ(ui::CRtfPreviewerDlg::IsRtfFile(dir / "r"), c.rtf);
  }
  EXPECT_FALSE(ui::CRtfPreviewerDlg::IsRtfFile(dir / "missing"));
  EXPECT_TRUE(ui::CRtfPreviewerDlg::IsRtfFile((kSamples / "rtf_letter.rtf").string()));
}

TEST(PreviewRtf, ConverterKeepsParagraphsFormattingAndUnicode) {
  const std::string rtf =
      "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\froman Times New Roman;}{\\f1\\fswiss{\\*\\panose 0}Arial;}}"
      "{\\colortbl;\\red255\\green0\\blue0;}{\\*\\generator Writer;}{\\info{\\title Secret}}"
      "\\pard\\plain \\f1\\fs28 Plain {\\b bold} {\\i italic} {\\cf1 red}\\par "
      "Gr\\'fc\\'dfe \\u8364\\'80 and \\u-3913? done\\line next\\tab tab\\par}";
  QTextDocument doc;
  ui::ConvertRtfToDocument(rtf, &doc);
  // Two \par give three blocks, of which the last is empty.
  ASSERT_EQ(doc.blockCount(), 3);
  // The font table, the colour table, the generator and the title in the info group must not
  // appear as text. Each inner group's formatting ends with its closing brace.
  EXPECT_EQ(doc.begin().text(), "Plain bold italic red");
  EXPECT_EQ(doc.begin().next().text(), QString::fromUtf8("Grüße € and ") + QChar(0xF0B7) + QString(" done") +
                                           QChar(QChar::LineSeparator) + "next\ttab");
  QTextCursor c(&doc);
  auto formatAt = [&](int pos) {
    // charFormat describes the character before the cursor, so the cursor goes one past the
    // character asked for. Positions in the first block are also positions in the document.
    c.setPosition(pos + 1);
    return c.charFormat();
  };
  const QString first = doc.begin().text();
  EXPECT_EQ(formatAt(static_cast<int>(first.indexOf("bold"))).fontWeight(), QFont::Bold);
  EXPECT_EQ(formatAt(static_cast<int>(first.indexOf("Plain"))).fontWeight(), QFont::Normal);
  EXPECT_TRUE(formatAt(static_cast<int>(first.indexOf("italic"))).fontItalic());
  // The empty entry before the first semicolon of the colour table is number 0, so \cf1 means the
  // red one.
  EXPECT_EQ(formatAt(static_cast<int>(first.indexOf("red"))).foreground().color(), QColor(255, 0, 0));
  EXPECT_EQ(formatAt(0).fontFamilies().toStringList().value(0), "Arial");
  // \fs counts half points, so 28 gives 14 points.
  EXPECT_EQ(formatAt(0).fontPointSize(), 14.0);
  // Damaged input: unbalanced groups and a cut escape show what could be read.
  ui::ConvertRtfToDocument("{\\rtf1 {{{ text \\'", &doc);
  // The earlier content is replaced, not added to. The space after \rtf1 ends the control word,
  // while the one after the braces is text, and the cut escape at the end is dropped.
  EXPECT_EQ(doc.toPlainText(), " text ");
}

TEST(PreviewRtf, TheViewSelectsNothing) {
  TempDir dir;
  WriteFile(dir / "r.rtf", PreviewVolume::ReadAsString(kSamples / "rtf_letter.rtf"));
  ui::CRtfPreviewerDlg dlg(dir / "r.rtf", "letter.rtf");
  dlg.show();
  auto* view = dlg.TextControl();
  // Tries select all, extending by keyboard, dragging and double-clicking. The mouse events go to
  // the viewport because that is the widget that receives them in a scrolling text view.
  QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(view, Qt::Key_Right, Qt::ShiftModifier);
  QTest::mousePress(view->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
  QTest::mouseMove(view->viewport(), QPoint(200, 80));
  QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, QPoint(200, 80));
  QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, QPoint(20, 10));
  EXPECT_FALSE(view->textCursor().hasSelection());
  EXPECT_EQ(dlg.windowTitle(), "letter.rtf");
}

// ---- screenshots of every pane and dialog ----

TEST_F(PreviewTest, ScreenshotsOfEveryPane) {
  InBothLanguages([&] {
    ScopedTmp tmp;
    ScriptedMessages messages;
    {
      // Each spy lives in its own block, so its hook is cleared before the next one is installed.
      // The picture opens on the Image tab in fit mode, which is why that screenshot comes first.
      ViewerSpy spy([](QDialog& d) {
        auto& dlg = static_cast<ui::CFilePreViewDlg&>(d);
        d.resize(640, 480);
        QTest::qWait(10);
        EXPECT_TRUE(testsupport::SaveScreenshot(&d, "preview_image_fit"));
        QTest::mouseClick(dlg.ActualSizeButton(), Qt::LeftButton);
        EXPECT_FALSE(dlg.ImagePane()->FitMode());
        // The button for the mode in use is disabled, which shows the user which mode is on.
        EXPECT_FALSE(dlg.ActualSizeButton()->isEnabled());
        EXPECT_TRUE(testsupport::SaveScreenshot(&d, "preview_image_actual"));
        dlg.SelectTab(ui::CFilePreViewDlg::kTabHex);
        EXPECT_TRUE(testsupport::SaveScreenshot(&d, "preview_hex"));
        dlg.SelectTab(ui::CFilePreViewDlg::kTabText);
        EXPECT_TRUE(testsupport::SaveScreenshot(&d, "preview_text_of_picture"));
      });
      ui::PreviewFile(nullptr, volume_->Find("photo.jpg"), volume_->Device());
      // The checks inside the callback run only if a viewer opened, so this line keeps the block
      // from passing without having looked at anything.
      EXPECT_EQ(spy.count, 1);
    }
    {
      ViewerSpy spy([](QDialog& d) {
        d.resize(640, 480);
        QTest::qWait(10);
        EXPECT_TRUE(testsupport::SaveScreenshot(&d, "preview_text"));
        // A text file gives the Image pane nothing to show, so switching to it brings up the
        // warning for the screenshot.
        static_cast<ui::CFilePreViewDlg&>(d).SelectTab(ui::CFilePreViewDlg::kTabImage);
        EXPECT_TRUE(testsupport::SaveScreenshot(&d, "preview_image_warning"));
      });
      ui::PreviewFile(nullptr, volume_->Find("notes.txt"), volume_->Device());
    }
    {
      ViewerSpy spy([](QDialog& d) { EXPECT_TRUE(testsupport::SaveScreenshot(&d, "preview_rtf")); });
      ui::PreviewFile(nullptr, volume_->Find("letter.rtf"), volume_->Device());
    }
    EXPECT_TRUE(messages.texts.empty());
  });
}
