/*
 * Reads a version description from a local file and compares it with the program's own version.
 * CheckForUpdate runs Check behind a waiting dialog, stops there on failure, and otherwise asks
 * IsNewest which of the two answers to show. The versions and the details address stay in one
 * process-wide object between these calls, so IsNewest and DetailsUrl have a meaning only after a
 * successful Check.
 */
#include "app/shell/update.h"

#include <QFile>
#include <QStringList>
#include <QUrl>

#include "platform/home.h"
#include "ui/base/dialog_base.h"
#include "ui/controls/hyperlink.h"
#include "ui/base/message_box.h"
#include "ui/base/string_ids.h"
#include "ui/base/strings.h"

namespace app {
namespace {

class CFileUpdate : public IAutoUpdate {
 public:
  int Check(const std::string& url, int) override {
    m_bChecked = false;
    const QString address = QString::fromStdString(url);
    if (address.isEmpty()) return 1;
    QString path = address;
    // A plain path such as C:/new.txt has no "://" and is opened as it stands; a URL must name a
    // local file and is turned into a path first.
    if (address.contains(QStringLiteral("://"))) {
      const QUrl parsed(address);
      if (!parsed.isLocalFile()) return 1;
      path = parsed.toLocalFile();
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return 1;
    unsigned parts[4] = {0, 0, 0, 0};
    bool haveVersion = false;
    m_strDetails.clear();
    while (!file.atEnd()) {
      const QString line = QString::fromUtf8(file.readLine(4096)).trimmed();
      if (line.startsWith(QStringLiteral("Version="), Qt::CaseInsensitive)) {
        const QStringList fields = line.mid(8).split('.');
        if (fields.isEmpty() || fields.size() > 4) return 1;
        for (int i = 0; i < fields.size(); ++i) {
          bool ok = false;
          const unsigned value = fields[i].toUInt(&ok);
          // Each field must fit 16 bits, because two of them share one word below; 5.70000 is
          // refused rather than spilling into its neighbour.
          if (!ok || value > 0xFFFF) return 1;
          parts[i] = value;
        }
        haveVersion = true;
      } else if (line.startsWith(QStringLiteral("Details="), Qt::CaseInsensitive)) {
        m_strDetails = line.mid(8).toStdString();
      }
    }
    if (!haveVersion) return 1;
    // Fields left out count as 0: 5.6.2 gives high 0x50006 and low 0x20000, which is newer than
    // the program's 0x50006 and 0x10000.
    m_nNewestHigh = parts[0] << 16 | parts[1];
    m_nNewestLow = parts[2] << 16 | parts[3];
    m_bChecked = true;
    return 0;
  }
  int IsNewest(unsigned high, unsigned low) override {
    // Without a successful Check there is nothing to compare with, so the answer is "not the
    // newest".
    if (!m_bChecked) return 0;
    return (high > m_nNewestHigh || (high == m_nNewestHigh && low >= m_nNewestLow)) ? 1 : 0;
  }
  std::string DetailsUrl() override { return m_strDetails; }

 private:
  bool m_bChecked = false;
  unsigned m_nNewestHigh = 0, m_nNewestLow = 0;
  std::string m_strDetails;
};

}  // namespace

std::string GetUpdateUrl() { return platform::ReadSettingValue(kUpdateKey, kUpdateValue).value_or(""); }

IAutoUpdate* GetAutoUpdateInstance() {
  static CFileUpdate instance;
  return &instance;
}

unsigned CheckForUpdate(QWidget* owner) {
  IAutoUpdate* update = GetAutoUpdateInstance();
  int failed = 1;
  ui::RunWithWaitingDialog(owner, ui::LoadString(ui::kStrCheckingVersion),
                           [&] { failed = update->Check(GetUpdateUrl(), 0); });
  if (failed != 0) {
    ui::ShowMessageId(owner, ui::kStrUpdateCheckFailed, ui::MessageButtons::kOk, ui::MessageIcon::kExclamation);
    return ui::kStrUpdateCheckFailed;
  }
  if (update->IsNewest(kVersionHigh, kVersionLow) != 0) {
    ui::ShowMessageId(owner, ui::kStrUpdateNewest, ui::MessageButtons::kOk, ui::MessageIcon::kInformation);
    return ui::kStrUpdateNewest;
  }
  if (ui::ShowMessageId(owner, ui::kStrUpdateAvailable, ui::MessageButtons::kYesNo, ui::MessageIcon::kQuestion) == ui::kIdYes) {
    const std::string details = update->DetailsUrl();
    if (!details.empty()) ui::OpenUrlInBrowser(QString::fromStdString(details));
  }
  return ui::kStrUpdateAvailable;
}

}  // namespace app
