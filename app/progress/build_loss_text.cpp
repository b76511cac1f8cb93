#include "app/progress/build_loss_text.h"

#include <QStringList>

#include <cstdint>

#include "ui/base/message_box.h"
#include "ui/base/strings.h"

namespace app {
namespace {

// Each kind of loss: its count, its paragraph and its part of the one line.
struct LossKind {
  uint64_t TreeBuildLoss::*count;
  unsigned paragraph;
  unsigned part;
};
constexpr LossKind kKinds[] = {
    {&TreeBuildLoss::folderSectors, 110210, 110215},
    {&TreeBuildLoss::mftRecords, 110211, 110216},
    {&TreeBuildLoss::unsoundFolderChains, 110212, 110217},
    {&TreeBuildLoss::inodeTableSectors, 110213, 110218},
    {&TreeBuildLoss::untrustedInodeTableSectors, 110230, 110231},
};
constexpr unsigned kStrNotInTree = 110214;

// The texts of `which` for every kind the loss has, with its count, in the kinds' order.
QStringList Texts(const TreeBuildLoss& loss, unsigned LossKind::*which) {
  QStringList texts;
  for (const LossKind& kind : kKinds)
    if (const uint64_t count = loss.*(kind.count); count != 0)
      texts << ui::LoadString(kind.*which).arg(static_cast<qulonglong>(count));
  return texts;
}

}  // namespace

QString TreeBuildLossText(const TreeBuildLoss& loss) {
  return Texts(loss, &LossKind::paragraph).join(QStringLiteral("\n\n"));
}

QString TreeBuildLossLine(const TreeBuildLoss& loss) {
  if (!loss.Any()) return {};
  return ui::LoadString(kStrNotInTree).arg(Texts(loss, &LossKind::part).join(QStringLiteral("; ")));
}

QString WithTreeBuildLoss(const QString& text, const TreeBuildLoss& loss) {
  if (!loss.Any()) return text;
  return text + QStringLiteral("\n\n") + TreeBuildLossText(loss);
}

void ShowNothingFound(QWidget* owner, unsigned textId, const TreeBuildLoss& loss) {
  ui::ShowMessage(owner, WithTreeBuildLoss(ui::LoadString(textId), loss), ui::MessageButtons::kOk,
                  ui::MessageIcon::kInformation);
}

}  // namespace app
