// What the device and file pages say of a dynamic volume some of whose member disks are
// missing: a source that cannot be read whole.
#pragma once

#include <QString>

class IStorageDevice;

namespace app {

// "member disk 2 of 3 missing" for a dynamic volume that loses sectors through its missing
// members; empty for any other device.
QString MissingMembersLine(IStorageDevice* device);
// The file page's paragraph for the same volume; empty for any other device.
QString MissingMembersParagraph(IStorageDevice* device);

}  // namespace app
