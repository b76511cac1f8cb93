// The program's About box: the product picture, the product and version text and a link to
// the product's web address.
#pragma once

#include "ui/base/dialog_base.h"

namespace ui {
class CButtonPlus;
class CHyperLink;
}  // namespace ui

namespace app {

inline constexpr const char* kProductWebAddress = "https://vemorant.example.org/";

class CAboutProfessionalDlg : public ui::CSearchSuperDlg {
 public:
  explicit CAboutProfessionalDlg(QWidget* parent = nullptr);
  ui::CHyperLink* Link() const { return m_pLink; }
  ui::CButtonPlus* OkButton() const { return m_pOk; }

 private:
  ui::CHyperLink* m_pLink;
  ui::CButtonPlus* m_pOk;
};

}  // namespace app
