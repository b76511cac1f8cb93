/*
 * Shows help pages from the program's resources in a single top-level window, which is made at the
 * first request and reused while it exists.
 */
#include "app/wizard/help.h"

#include <QFile>
#include <QPointer>
#include <QTextBrowser>
#include <QUrl>

#include "ui/base/string_ids.h"
#include "ui/base/strings.h"

namespace app {
namespace {
// Goes back to null by itself when Qt deletes the window after the user closes it, so the next
// request makes a new one.
QPointer<QTextBrowser> g_helpWindow;
}  // namespace

QString HelpPagePath(int language, int topicId) {
  if (language == 0) return QStringLiteral(":/help/english/%1.html").arg(topicId);
  if (language == 1) return QStringLiteral(":/help/deutsch/%1.html").arg(topicId);
  return {};
}

bool OpenHelpTopic(int language, int topicId) {
  const QString path = HelpPagePath(language, topicId);
  if (path.isEmpty() || !QFile::exists(path)) return false;
  if (g_helpWindow.isNull()) {
    g_helpWindow = new QTextBrowser;
    g_helpWindow->setAttribute(Qt::WA_DeleteOnClose);
    g_helpWindow->setOpenExternalLinks(true);
    g_helpWindow->resize(560, 480);
  }
  g_helpWindow->setWindowTitle(ui::LoadString(ui::kStrOnlineHelp, language == 1 ? ui::kGerman : ui::kEnglish) +
                               QStringLiteral(" - Vemorant"));
  // The file check takes ":/help/english/7.html", while the browser needs the same resource as
  // "qrc:/help/english/7.html".
  g_helpWindow->setSource(QUrl(QStringLiteral("qrc") + path));
  g_helpWindow->show();
  g_helpWindow->raise();
  return true;
}

void CloseHelp() {
  if (!g_helpWindow.isNull()) g_helpWindow->close();
}

}  // namespace app
