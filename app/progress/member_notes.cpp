#include "app/progress/member_notes.h"

#include <QStringList>

#include <vector>

#include "partitions/dynamic_volume_devices.h"
#include "ui/base/strings.h"

namespace app {
namespace {

constexpr unsigned kStrMemberMissing = 110420;
constexpr unsigned kStrMembersMissing = 110421;
constexpr unsigned kStrMemberMissingParagraph = 110422;
constexpr unsigned kStrMembersMissingParagraph = 110423;

// The text `one` or `many` names the missing members with, and their count; empty when the
// device is no dynamic volume or loses nothing.
QString MissingMembersText(IStorageDevice* device, unsigned one, unsigned many) {
  auto* volume = dynamic_cast<IDynamicDevice*>(device);
  if (volume == nullptr) return {};
  const std::vector<int> missing = volume->GetMissingMembers();
  if (missing.empty()) return {};
  QStringList numbers;
  for (int n : missing) numbers << QString::number(n);
  return ui::LoadString(missing.size() == 1 ? one : many)
      .arg(numbers.join(QStringLiteral(", ")), QString::number(volume->GetMemberCount()));
}

}  // namespace

QString MissingMembersLine(IStorageDevice* device) {
  return MissingMembersText(device, kStrMemberMissing, kStrMembersMissing);
}

QString MissingMembersParagraph(IStorageDevice* device) {
  return MissingMembersText(device, kStrMemberMissingParagraph, kStrMembersMissingParagraph);
}

}  // namespace app
