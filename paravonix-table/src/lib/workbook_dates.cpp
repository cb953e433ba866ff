/*
 * Decides whether a number format shows a date or a time, and writes serial numbers as ISO texts.
 * The format is classed once per style, by its built-in id or its code, and BookStyles::number
 * then uses that class to choose the text form for each value. Serials are rounded to whole
 * milliseconds before they are split into days and clock parts. A value with no text form stays a
 * plain number.
 */
#include "lib/workbook_dates.hpp"

#include <cmath>

#include <fmt/format.h>

namespace paravonix::table::detail {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only s is folded, so prefix must be in lower case.
bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (lower(s[i]) != prefix[i]) return false;
  return true;
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  // Moves the origin to 0000-03-01. With years starting in March the leap day comes last, so month
  // lengths follow one formula. Day 0 becomes 719468: era 4, year of era 369, day of year 306,
  // which is 1 January, and the last line carries 1969 to 1970.
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

constexpr std::int64_t kMsPerDay = 86'400'000;
constexpr std::int64_t kDays1899_12_30 = -25569;  // from 1970-01-01
constexpr std::int64_t kDays1904_01_01 = -24107;
constexpr double kLastSerial1900 = 2958466;  // 10000-01-01

// "HH:MM:SS" with the milliseconds that are not zero ("12:30:00.5").
std::string clock_text(std::int64_t ms_of_day_or_more, bool hours_unbounded) {
  // Expects a value that is not negative; callers pass a remainder or an absolute value.
  const std::int64_t h = ms_of_day_or_more / 3'600'000;
  const std::int64_t min = ms_of_day_or_more / 60'000 % 60;
  const std::int64_t s = ms_of_day_or_more / 1000 % 60;
  const std::int64_t ms = ms_of_day_or_more % 1000;
  std::string frac;
  // 500 ms becomes ".500" and is cut to ".5". As ms is not zero, the loop meets another digit
  // before the point.
  if (ms) {
    frac = fmt::format(".{:03}", ms);
    while (frac.back() == '0') frac.pop_back();
  }
  if (hours_unbounded) return fmt::format("PT{:02}H{:02}M{:02}{}S", h, min, s, frac);
  return fmt::format("{:02}:{:02}:{:02}{}", h, min, s, frac);
}

}  // namespace

NumberFormatKind builtin_format_kind(std::uint32_t id) {
  if ((id >= 14 && id <= 17) || id == 22 || (id >= 27 && id <= 36) || (id >= 50 && id <= 58))
    return NumberFormatKind::date;
  if ((id >= 18 && id <= 21) || (id >= 45 && id <= 47)) return NumberFormatKind::time;
  return NumberFormatKind::number;
}

// Collects the date and time letters in order, then judges each m by its neighbours. "yyyy-mm-dd
// hh:mm" gives y m d h m: the first m is a month, the second follows h and is minutes, and the
// date wins. "mm:ss" is a time, and "General" has no such letters and stays a number.
NumberFormatKind format_code_kind(std::string_view code) {
  std::string tokens;  // one letter per run of y, m, d, h or s
  bool clock = false;  // AM/PM or an elapsed part
  bool elapsed = false;
  char prev = 0;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '"') {
      const auto end = code.find('"', i + 1);
      // An unclosed quote or bracket ends the scan, and the tokens found so far decide.
      if (end == std::string_view::npos) break;
      i = end;
      prev = 0;
      continue;
    }
    if (c == '\\' || c == '_' || c == '*') {
      ++i;
      prev = 0;
      continue;
    }
    if (c == '[') {
      const auto end = code.find(']', i + 1);
      if (end == std::string_view::npos) break;
      const std::string_view inner = code.substr(i + 1, end - i - 1);
      const char first = inner.empty() ? 0 : lower(inner[0]);
      // Accepts [h], [mm] or [SS], one letter repeated. [Red] fails here, so its d is not taken
      // for a day.
      bool all_same = first == 'h' || first == 'm' || first == 's';
      for (char k : inner) all_same = all_same && lower(k) == first;
      if (all_same) {
        elapsed = true;
        tokens.push_back(first);
      }
      i = end;
      prev = 0;
      continue;
    }
    // Tested before the single letters, or the m of "AM/PM" would count as a month.
    if (starts_with_nocase(code.substr(i), "am/pm") || starts_with_nocase(code.substr(i), "a/p")) {
      clock = true;
      // One less than the marker's length, as the loop adds the last step.
      i += starts_with_nocase(code.substr(i), "am/pm") ? 4 : 2;
      prev = 0;
      continue;
    }
    const char l = lower(c);
    if (l == 'y' || l == 'm' || l == 'd' || l == 'h' || l == 's') {
      if (l != prev) tokens.push_back(l);
      prev = l;
    } else {
      prev = 0;
    }
  }
  bool date = false, time = clock || elapsed;
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    const char t = tokens[k];
    if (t == 'm') {
      const bool minutes = (k > 0 && tokens[k - 1] == 'h') || (k + 1 < tokens.size() && tokens[k + 1] == 's');
      (minutes ? time : date) = true;
    } else if (t == 'y' || t == 'd') {
      date = true;
    } else {
      time = true;
    }
  }
  // An elapsed part counts time past a day: the value is a duration even beside a day.
  if (elapsed) return NumberFormatKind::time;
  if (date) return NumberFormatKind::date;
  return time ? NumberFormatKind::time : NumberFormatKind::number;
}

std::optional<std::string> serial_date_text(double serial, bool date1904) {
  if (!std::isfinite(serial) || serial < 0) return std::nullopt;
  // The 1904 count starts 1462 days later, so both systems end at the same calendar day.
  const double last = date1904 ? kLastSerial1900 - 1462 : kLastSerial1900;
  if (serial >= last) return std::nullopt;
  const auto ms = static_cast<std::int64_t>(std::llround(serial * static_cast<double>(kMsPerDay)));
  // Checked again because a serial just below the limit can round up to it.
  if (ms >= static_cast<std::int64_t>(last) * kMsPerDay) return std::nullopt;
  const std::int64_t days = ms / kMsPerDay, rest = ms % kMsPerDay;
  std::string out;
  // 1900 was no leap year, so civil_from_days cannot produce this day and it is written out.
  if (!date1904 && days == 60) {
    out = "1900-02-29";
  } else {
    // In the 1900 system, serial 59 gives 1900-02-28 thanks to the extra day, and 61 gives
    // 1900-03-01 without it. In the 1904 system serial 0 is 1904-01-01.
    const std::int64_t from_1970 =
        date1904 ? kDays1904_01_01 + days : kDays1899_12_30 + days + (days < 60 ? 1 : 0);
    std::int64_t y;
    unsigned m, d;
    civil_from_days(from_1970, y, m, d);
    out = fmt::format("{:04}-{:02}-{:02}", y, m, d);
  }
  // Midnight is left out: 34197 reads "1993-08-16" and 34197.5 reads "1993-08-16T12:00:00".
  if (rest) out += "T" + clock_text(rest, false);
  return out;
}

std::optional<std::string> serial_duration_text(double serial) {
  // Far past any duration a sheet shows (about 2.7 million years): kept as the number.
  if (!std::isfinite(serial) || std::fabs(serial) >= 1e9) return std::nullopt;
  const auto ms = static_cast<std::int64_t>(std::llround(std::fabs(serial) * static_cast<double>(kMsPerDay)));
  // 1.5 gives "PT36H00M00S". A negative value that rounds to 0 ms gets no sign.
  return (serial < 0 && ms ? "-" : "") + clock_text(ms, true);
}

SheetCell BookStyles::number(double v, std::uint64_t style) const {
  // A style index past the table counts as a plain number format.
  const NumberFormatKind k = style < xf.size() ? xf[style] : NumberFormatKind::number;
  if (k == NumberFormatKind::date)
    if (auto t = serial_date_text(v, date1904)) return text_cell(SheetCell::Kind::date_iso, std::move(*t));
  if (k == NumberFormatKind::time)
    if (auto t = serial_duration_text(v)) return text_cell(SheetCell::Kind::duration_iso, std::move(*t));
  return number_cell(v);
}

}  // namespace paravonix::table::detail
