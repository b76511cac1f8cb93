// Message boxes of the program. Every box goes through one service, so that tests can answer
// them without a window and no test ever waits on a prompt.
#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace ui {

enum class MessageButtons { kOk, kYesNo, kOkCancel };
enum class MessageIcon { kInformation, kQuestion, kExclamation, kWarning };
// The answers, numbered as the platform numbered them.
enum MessageResult { kIdOk = 1, kIdCancel = 2, kIdYes = 6, kIdNo = 7 };

struct MessageRequest {
  QWidget* owner;
  QString caption;
  QString text;
  MessageButtons buttons;
  MessageIcon icon;
  // Captions of the OK and Cancel buttons; empty: the usual "OK" and "Cancel".
  QString okText = {};
  QString cancelText = {};
};

using MessageHandler = std::function<int(const MessageRequest&)>;

// Replaces the real boxes by `handler`; an empty handler restores them. Returns the previous one.
MessageHandler SetMessageHandler(MessageHandler handler);

// Shows a box (caption "Vemorant" unless given) and returns the answer.
int ShowMessage(QWidget* owner, const QString& text, MessageButtons buttons, MessageIcon icon,
                const QString& caption = QStringLiteral("Vemorant"));
// The same with the text taken from the string table.
int ShowMessageId(QWidget* owner, unsigned textId, MessageButtons buttons, MessageIcon icon);
// A question whose OK and Cancel buttons carry the table's texts `okId` and `cancelId`, for a
// question whose own word "cancel" would make a plain "Cancel" button read backwards.
int AskOkCancelId(QWidget* owner, unsigned textId, unsigned okId, unsigned cancelId);

}  // namespace ui
