#include "util/utc_time.h"

namespace {

constexpr int64_t kSecondsPerDay = 86400;
// 9999-12-31T23:59:59Z
constexpr int64_t kLastSecond = 253402300799;

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int64_t y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (years from 1970).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = y / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t* y, int* m, int* d) {
  z += 719468;
  const int64_t era = z / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *d = int(doy - (153 * mp + 2) / 5 + 1);
  *m = int(mp < 10 ? mp + 3 : mp - 9);
  *y = yoe + era * 400 + (*m <= 2);
}

// The number of `n` digits at text[at]; -1 when any is no digit.
int64_t Digits(const std::string& text, size_t at, size_t n) {
  int64_t v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    v = v * 10 + (text[i] - '0');
  }
  return v;
}

void Put(std::string* out, int64_t v, int n) {
  std::string s(size_t(n), '0');
  for (int i = n - 1; i >= 0; --i, v /= 10) s[size_t(i)] = char('0' + v % 10);
  *out += s;
}

}  // namespace

bool ParseUtcTimestamp(const std::string& text, int64_t* seconds) {
  // 0123456789012345678 9
  // YYYY-MM-DDTHH:MM:SSZ
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != 'Z')
    return false;
  const int64_t y = Digits(text, 0, 4), mo = Digits(text, 5, 2), d = Digits(text, 8, 2);
  const int64_t h = Digits(text, 11, 2), mi = Digits(text, 14, 2), s = Digits(text, 17, 2);
  if (y < 1970 || mo < 1 || mo > 12 || d < 1 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59) return false;
  if (d > DaysInMonth(y, int(mo))) return false;
  *seconds = DaysFromCivil(y, int(mo), int(d)) * kSecondsPerDay + h * 3600 + mi * 60 + s;
  return true;
}

std::string UtcTimestampText(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  if (seconds > kLastSecond) seconds = kLastSecond;
  const int64_t days = seconds / kSecondsPerDay, rest = seconds % kSecondsPerDay;
  int64_t y = 0;
  int m = 0, d = 0;
  CivilFromDays(days, &y, &m, &d);
  std::string out;
  Put(&out, y, 4);
  out += '-';
  Put(&out, m, 2);
  out += '-';
  Put(&out, d, 2);
  out += 'T';
  Put(&out, rest / 3600, 2);
  out += ':';
  Put(&out, rest / 60 % 60, 2);
  out += ':';
  Put(&out, rest % 60, 2);
  out += 'Z';
  return out;
}
