/*
 * Sends each message request either to an installed handler or to a real modal QMessageBox. The
 * public functions differ only in where their texts come from; they all build a MessageRequest and
 * return a MessageResult code, whichever side answers. The handler is one process-wide value.
 */
#include "ui/base/message_box.h"

#include <QAbstractButton>
#include <QMessageBox>

#include <utility>

#include "ui/base/string_ids.h"
#include "ui/base/strings.h"

namespace ui {
namespace {

MessageHandler& Handler() {
  // A function-local static is built on the first call, so it is ready even for callers that run
  // during static initialisation.
  static MessageHandler handler;
  return handler;
}

int RealMessageBox(const MessageRequest& r) {
  QMessageBox box(r.owner);
  box.setWindowTitle(r.caption);
  box.setText(r.text);
  switch (r.icon) {
    case MessageIcon::kInformation: box.setIcon(QMessageBox::Information); break;
    case MessageIcon::kQuestion: box.setIcon(QMessageBox::Question); break;
    case MessageIcon::kExclamation:
    case MessageIcon::kWarning: box.setIcon(QMessageBox::Warning); break;
  }
  switch (r.buttons) {
    case MessageButtons::kOk: box.setStandardButtons(QMessageBox::Ok); break;
    case MessageButtons::kYesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    case MessageButtons::kOkCancel: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
  }
  // The standard buttons speak the program's language, whatever Qt's own translations hold.
  const std::pair<QMessageBox::StandardButton, unsigned> kWords[] = {
      {QMessageBox::Ok, kStrOk}, {QMessageBox::Cancel, kStrCancel}, {QMessageBox::Yes, kStrYes}, {QMessageBox::No, kStrNo}};
  // button() returns null for a button the box doesn't have, so one table serves all three button
  // sets.
  for (const auto& [which, id] : kWords)
    if (QAbstractButton* button = box.button(which)) button->setText(LoadString(id));
  // Runs after the loop so that the request's own captions replace the standard words; empty ones
  // leave those in place.
  if (QAbstractButton* ok = box.button(QMessageBox::Ok); ok != nullptr && !r.okText.isEmpty()) ok->setText(r.okText);
  if (QAbstractButton* cancel = box.button(QMessageBox::Cancel); cancel != nullptr && !r.cancelText.isEmpty())
    cancel->setText(r.cancelText);
  switch (box.exec()) {
    case QMessageBox::Ok: return kIdOk;
    case QMessageBox::Yes: return kIdYes;
    case QMessageBox::No: return kIdNo;
    // Any other result counts as a refusal, No for a Yes/No box and Cancel otherwise, so callers
    // get one of the four codes.
    default: return r.buttons == MessageButtons::kYesNo ? kIdNo : kIdCancel;
  }
}

}  // namespace

// Returning the previous handler lets a caller put it back afterwards.
MessageHandler SetMessageHandler(MessageHandler handler) { return std::exchange(Handler(), std::move(handler)); }

int ShowMessage(QWidget* owner, const QString& text, MessageButtons buttons, MessageIcon icon,
                const QString& caption) {
  MessageRequest request{owner, caption, text, buttons, icon, {}, {}};
  if (Handler()) return Handler()(request);
  return RealMessageBox(request);
}

int ShowMessageId(QWidget* owner, unsigned textId, MessageButtons buttons, MessageIcon icon) {
  return ShowMessage(owner, LoadString(textId), buttons, icon);
}

int AskOkCancelId(QWidget* owner, unsigned textId, unsigned okId, unsigned cancelId) {
  // Builds the request itself because ShowMessage leaves both button captions empty.
  MessageRequest request{owner, QStringLiteral("Vemorant"), LoadString(textId), MessageButtons::kOkCancel,
                         MessageIcon::kQuestion, LoadString(okId), LoadString(cancelId)};
  if (Handler()) return Handler()(request);
  return RealMessageBox(request);
}

}  // namespace ui
