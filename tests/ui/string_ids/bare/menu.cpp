// A file that loads a text and asks a question by bare ids; the check must name both. The
// numbers in the comment, the string literal and the size are no ids: LoadString(7).
void BuildMenu(CMenu* menu, QWidget* owner, bool german) {
  menu->AddItem(ui::LoadString(212), kCmdOnlineHelp);
  button->LoadTextBitmaps(QStringLiteral("LoadString(9)"), QSize(34, 24));
  ui::ShowMessageId(owner,
                    ui::kTemplateText + 214, ui::MessageButtons::kYesNo, ui::MessageIcon::kQuestion);
  menu->AddItem(ui::LoadString(german ? ui::kStrDeutsch : ui::kStrEnglish), kCmdLanguage);
  ui::ShowMessageId(owner, german == 0 ? ui::kStrAbout : ui::kStrOnlineHelp, ui::MessageButtons::kOk,
                    ui::MessageIcon::kInformation);
}
