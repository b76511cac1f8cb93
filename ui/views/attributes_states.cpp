#include "ui/views/attributes_states.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include "filetree/file_properties.h"
#include "ui/base/format.h"
#include "ui/base/string_ids.h"
#include "ui/base/strings.h"
#include "ui/views/file_tree_model.h"
#include "ui/views/view_pictures.h"

namespace ui {
namespace {

enum Entry { kLostFolder, kDeleted, kLostOrRaw, kCompressed, kEncrypted, kBrokenPicture, kEntryCount };
constexpr unsigned kStrLostFolder = kTemplateText + 1300;
constexpr unsigned kStrDeletedEntry = kTemplateText + 1301;
constexpr unsigned kStrLostOrRaw = kTemplateText + 1302;
constexpr unsigned kStrCompressedFile = kTemplateText + 1303;
constexpr unsigned kStrEncryptedFile = kTemplateText + 1304;
constexpr unsigned kStrBrokenPicture = kDrawnText + 104;  // "Picture that cannot be read (written over)"
constexpr unsigned kEntryText[kEntryCount] = {kStrLostFolder,     kStrDeletedEntry,  kStrLostOrRaw,
                                              kStrCompressedFile, kStrEncryptedFile, kStrBrokenPicture};

// The folder rows show what the tree shows for folders of the state they explain: the folders
// the file systems make up for what they found without a parent, and the carved files' folders.
QPixmap FolderPicture(WORD state) {
  return FolderStateIcon(CFileTreeModel::ImageOfState(state, false)).pixmap(16, 16);
}

QPixmap Picture(Entry entry) {
  const QIcon file = QueryShellFileInfo(QStringLiteral("file"), false).icon;
  switch (entry) {
    case kLostFolder: return FolderPicture(kFileStateTemp);
    case kDeleted: return WithDeletedMark(file).pixmap(16, 16);
    case kLostOrRaw: return FolderPicture(CFileTreeModel::kStateCarvedFolder);
    case kBrokenPicture: return BrokenPictureMark(16);
    default: return file.pixmap(16, 16);
  }
}

}  // namespace

CAttributesStates::CAttributesStates(QWidget* parent) : CSearchSuperDlg(parent) {
  setWindowTitle(LoadString(kStrStatesTitle));
  auto* grid = new QGridLayout(this);
  grid->setHorizontalSpacing(8);
  for (int i = 0; i < kEntryCount; ++i) {
    const auto entry = static_cast<Entry>(i);
    auto* picture = new QLabel(this);
    picture->setPixmap(Picture(entry));
    grid->addWidget(picture, i, 0);
    auto* text = new QLabel(LoadString(kEntryText[i]), this);
    // The name colours of the list: the text itself shows them.
    if (entry == kCompressed || entry == kEncrypted) {
      QPalette palette = text->palette();
      palette.setColor(QPalette::WindowText,
                       NameColour(entry == kCompressed ? kFileAttributeCompressed : kFileAttributeEncrypted));
      text->setPalette(palette);
    }
    grid->addWidget(text, i, 1);
  }
  auto* ok = new QPushButton(LoadString(kStrOk), this);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  grid->addWidget(ok, kEntryCount, 1, Qt::AlignRight);
}

}  // namespace ui
