// A page container with tabs that show no header: it holds page widgets and tab records and
// shows the active tab's page over its whole area. Every tab after the first can be closed by
// the X at its right end; the first cannot.
#pragma once

#include <QRect>
#include <QString>
#include <QWidget>

#include <memory>
#include <vector>

namespace ui {

class CTabCtrlPlus : public QWidget {
  Q_OBJECT
 public:
  struct Tab {
    QRect rect;  // left edge and width from the layout; no height (no header is drawn)
    QString caption;
    QWidget* page = nullptr;
    bool closable = false;
    bool active = false;
    QRect closeRect;
    bool closePressed = false;
  };

  explicit CTabCtrlPlus(QWidget* parent = nullptr);

  // Takes `page` as a hidden child of the control; the page list does not own it.
  void AddPageWindow(QWidget* page);
  // A tab for page `pageIndex`. Refused silently when there is no such page or the tab would
  // not fit beside the others.
  void AddTab(const QString& caption, int pageIndex);
  void SetActiveTab(int index);
  int ActiveTab() const;
  int TabCount() const { return static_cast<int>(m_tabs.size()); }
  const Tab& TabAt(int index) const { return *m_tabs.at(static_cast<size_t>(index)); }
  int PageCount() const { return static_cast<int>(m_pages.size()); }

 signals:
  // A click activated a tab or closed one.
  void TabsChanged();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void LayoutTabs();
  void LayoutPages();

  std::vector<QWidget*> m_pages;
  std::vector<std::shared_ptr<Tab>> m_tabs;
  bool m_bCaptured = false;
};

}  // namespace ui
