/*
 * Unpacks the bit fields, refuses impossible values, then counts days and seconds from 1601, the
 * FILETIME epoch, and scales them to 100-nanosecond units.
 */
#include "fat/dos_time.h"

#include <cstdint>

namespace {

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

// Days from 1601-01-01 to y-m-d (proleptic Gregorian).
int64_t DaysSince1601(int y, int m, int d) {
  int64_t days = 0;
  int64_t years = y - 1601;
  // 1601 opens a 400-year cycle, so plain divisions count the leap days of the finished years:
  // 1980 gives 379 * 365 + 94 - 3 + 0 = 138426.
  days += years * 365 + years / 4 - years / 100 + years / 400;
  for (int i = 1; i < m; ++i) days += DaysInMonth(y, i);
  return days + d - 1;
}

}  // namespace

BOOL DosDateTimeToFileTime(WORD date, WORD time, FILETIME* out) {
  int day = date & 0x1F;
  int month = (date >> 5) & 0x0F;
  int year = 1980 + (date >> 9);
  int seconds = (time & 0x1F) * 2;
  int minutes = (time >> 5) & 0x3F;
  int hours = time >> 11;
  // The month is tested first because DaysInMonth indexes its table with month - 1.
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return FALSE;
  if (hours > 23 || minutes > 59 || seconds > 59) return FALSE;
  // The 64-bit day count keeps the product from overflowing.
  int64_t secs = DaysSince1601(year, month, day) * 86400 + hours * 3600 + minutes * 60 + seconds;
  *out = platform::U64ToFileTime(static_cast<uint64_t>(secs) * 10'000'000);
  return TRUE;
}
