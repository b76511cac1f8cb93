// The push button of the skinned interface: one of four pictures (normal, hover, pressed,
// disabled), exactly as large as its normal picture, telling a listener when the mouse starts
// and stops hovering it. A button made from text paints its face at the screen's scale instead,
// and an "&" in the text gives it an access key (Alt and the letter). It takes the keyboard
// focus, shows it, and is pressed by Space, Enter or Return.
#pragma once

#include <QAbstractButton>
#include <QPixmap>
#include <QString>

#include <functional>

class QKeyEvent;

namespace ui {

class IButtonPromptChange {
 public:
  virtual ~IButtonPromptChange() = default;
  virtual void ShowPrompt(int controlId, const QString& prompt) = 0;
  virtual void HidePrompt(int controlId) = 0;
};

class CButtonPlus : public QAbstractButton {
 public:
  explicit CButtonPlus(int controlId, QWidget* parent = nullptr);

  // A null picture leaves that state without one; the normal picture is drawn instead.
  void LoadBitmaps(const QPixmap& normal, const QPixmap& hover, const QPixmap& pressed, const QPixmap& disabled);
  // Paints the four faces from `text` at `size`, sharp at any scale.
  void LoadTextBitmaps(const QString& text, QSize size);
  // Paints the faces from `text` and fits the button to it: as wide as the text in the face's
  // bold font plus `padding`, at least `minimum`, and as high as `minimum`.
  void LoadFittedTextBitmaps(const QString& text, QSize minimum, int padding);
  // The default button of its window wears a darker frame (pressing Enter elsewhere is the
  // window's business).
  void SetDefault(bool isDefault);
  bool IsDefault() const { return m_bDefault; }
  void SetPromptNotify(IButtonPromptChange* sink, const QString& prompt);

  int GetDlgCtrlID() const { return m_iControlId; }
  bool IsHovering() const { return m_bHovering; }
  // The picture the button shows in its present state.
  const QPixmap& CurrentBitmap() const;

  // The size of the normal picture; for a button fitted to its text, the text measured in the
  // font its face is painted in.
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  int m_iControlId;
  QPixmap m_bmpNormal, m_bmpHover, m_bmpPressed, m_bmpDisabled;
  bool m_bHovering = false;
  bool m_bTextFaces = false;
  bool m_bDefault = false;
  // Set for a button fitted to its text: its least size and the room beside the text.
  QSize m_fitMinimum;
  int m_iFitPadding = 0;
  IButtonPromptChange* m_pPromptSink = nullptr;
  QString m_strPrompt;
};

// The keys the search dialogs share: Enter or Return presses the focused CButtonPlus (when it
// is enabled) and runs `otherwise` anywhere else; F1 asks for `helpTopic`. Answers false for
// every other key, which the dialog then handles as it would.
bool HandleSearchDialogKey(QWidget* dialog, QKeyEvent* event, const std::function<void()>& otherwise, int helpTopic);

}  // namespace ui
