#include "app/progress/build_loss_text.h"

#include <QStringList>

#include <cstdint>

#include "ext2/ext2_file_system.h"
#include "ui/base/message_box.h"
#include "ui/base/strings.h"

namespace app {
namespace {

// Each kind of loss: its count, its paragraph, and its sentence after a recovery for one of
// what it counts and for more.
struct LossKind {
  uint64_t TreeBuildLoss::*count;
  unsigned paragraph;
  unsigned one;
  unsigned many;
};
constexpr LossKind kKinds[] = {
    {&TreeBuildLoss::folderSectors, 110210, 110215, 110222},
    {&TreeBuildLoss::mftRecords, 110211, 110216, 110223},
    {&TreeBuildLoss::unsoundFolderChains, 110212, 110217, 110224},
    {&TreeBuildLoss::cutDeletedFolders, 110300, 110301, 110302},
    {&TreeBuildLoss::inodeTableSectors, 110213, 110218, 110225},
    {&TreeBuildLoss::untrustedInodeTableSectors, 110230, 110231, 110232},
    {&TreeBuildLoss::untrustedInodeTableSectorsScanned, 110326, 110231, 110232},
    {&TreeBuildLoss::unreadFeatures, 110321, 110322, 110322},
    {&TreeBuildLoss::unreplayedJournals, 110323, 110324, 110325},
};
constexpr unsigned kStrAllOfTheTree = 110214;
// The disk that stopped answering, by the sector it stopped at: first, as it explains the rest.
constexpr unsigned kStrStoppedAnswering = 500100;
constexpr unsigned kStrStoppedAnsweringLine = 500101;

// For every kind the loss has, in the kinds' order, the text `pick` chooses for its count,
// with the count.
template <class Pick>
QStringList Texts(const TreeBuildLoss& loss, Pick pick, unsigned stoppedText) {
  QStringList texts;
  if (loss.stoppedAnsweringAt) texts << ui::LoadString(stoppedText).arg(static_cast<qulonglong>(*loss.stoppedAnsweringAt));
  for (const LossKind& kind : kKinds) {
    const uint64_t count = loss.*(kind.count);
    if (count == 0) continue;
    // Features are a mask: they are said by their names.
    if (kind.count == &TreeBuildLoss::unreadFeatures)
      texts << ui::LoadString(pick(kind, count)).arg(QString::fromStdString(Ext2FeatureNames(static_cast<uint32_t>(count))));
    else
      texts << ui::LoadString(pick(kind, count)).arg(static_cast<qulonglong>(count));
  }
  return texts;
}

}  // namespace

QString TreeBuildLossText(const TreeBuildLoss& loss) {
  return Texts(loss, [](const LossKind& kind, uint64_t) { return kind.paragraph; }, kStrStoppedAnswering)
      .join(QStringLiteral("\n\n"));
}

QString TreeBuildLossLine(const TreeBuildLoss& loss) {
  return Texts(
             loss, [](const LossKind& kind, uint64_t count) { return count == 1 ? kind.one : kind.many; },
             kStrStoppedAnsweringLine)
      .join(QLatin1Char('\n'));
}

unsigned AllOfTheTreeRecoveredTextId() { return kStrAllOfTheTree; }

QString WithTreeBuildLoss(const QString& text, const TreeBuildLoss& loss) {
  if (!loss.Any()) return text;
  return text + QStringLiteral("\n\n") + TreeBuildLossText(loss);
}

void ShowNothingFound(QWidget* owner, unsigned textId, const TreeBuildLoss& loss) {
  ui::ShowMessage(owner, WithTreeBuildLoss(ui::LoadString(textId), loss), ui::MessageButtons::kOk,
                  ui::MessageIcon::kInformation);
}

}  // namespace app
