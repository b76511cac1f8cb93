// DOS dates and times as FAT stores them, turned into FILETIMEs.
//
// No time-zone conversion happens: FAT keeps the local time of the machine that wrote
// the entry, and the FILETIME carries exactly that wall-clock time.
#pragma once

#include "platform/wintypes.h"

// Date: day in bits 0-4, month in 5-8, years since 1980 in 9-15. Time: seconds / 2 in
// bits 0-4, minutes in 5-10, hours in 11-15. FALSE (and *out untouched) for a pair
// that names no real moment: month 0 or above 12, a day the month does not have,
// hours above 23, minutes above 59 or seconds above 58.
BOOL DosDateTimeToFileTime(WORD date, WORD time, FILETIME* out);
