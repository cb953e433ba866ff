// Strict readers of the dates servers send; anything off the form gives none rather than a guess.
#include <ctime>

#include "paravonix/remote/protocols.hpp"

namespace paravonix::remote {

namespace {

// Reads exactly n digits and checks the bounds itself, so callers may pass a position past the
// end. `out` is written only on success.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

bool valid_date(int y, int mo, int d, int h, int mi, int sec) {
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The values come from digits() and cannot be negative, so hours, minutes and seconds need only
  // an upper bound. Second 60 is let through for leap seconds.
  if (mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || sec > 60) return false;
  int dim = kDays[mo - 1];
  // 2000 and 2024 are leap years, 1900 is not.
  if (mo == 2 && !((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) dim = 28;
  return d <= dim;
}

std::optional<std::int64_t> to_ms(int y, int mo, int d, int h, int mi, int sec) {
  // This check has to come first: timegm accepts out-of-range fields and carries them over, so 31
  // April would quietly become 1 May.
  if (!valid_date(y, mo, d, h, mi, sec)) return std::nullopt;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = sec;
  // timegm reads the fields as UTC whatever the machine's time zone. A second of 60 carries into
  // the next minute.
  return static_cast<std::int64_t>(timegm(&tm)) * 1000;
}

}  // namespace

std::optional<std::int64_t> parse_rfc3339_ms(std::string_view s) {
  int y, mo, d, h, mi, sec;
  // The size test stands ahead of the direct indexing that follows; from there on 19 characters
  // are known to exist.
  if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2, h) ||
      s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, sec))
    return std::nullopt;
  std::size_t pos = 19;
  std::int64_t frac_ms = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    int scale = 100;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // ".1234" adds 100, 20 and 3; then scale has reached 0, so further digits are accepted but
      // add nothing.
      frac_ms += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  std::int64_t offset_s = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om) ||
        oh > 23 || om > 59)
      return std::nullopt;
    // The zone is how far local time runs ahead of UTC, so it is subtracted at the end:
    // 12:00:00.5+02:00 becomes 10:00:00.500 UTC.
    offset_s = (oh * 3600 + om * 60) * (s[pos] == '+' ? 1 : -1);
    pos += 6;
  } else {
    // A time without a zone is refused, because its instant would be unknown.
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  auto base = to_ms(y, mo, d, h, mi, sec);
  if (!base) return std::nullopt;
  return *base + frac_ms - offset_s * 1000;
}

// "Tue, 05 Mar 2024 10:00:00 GMT" and its numeric-zone forms; the weekday is optional.
std::optional<std::int64_t> parse_rfc2822_ms(std::string_view s) {
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::size_t pos = 0;
  if (auto comma = s.find(','); comma != std::string_view::npos) {
    // The weekday must be three characters long, but it is not compared with the date.
    if (comma != 3) return std::nullopt;
    pos = 4;
    if (pos < s.size() && s[pos] == ' ') ++pos;
  }
  int d, y, h, mi, sec, mo = -1;
  // A space right after the first character means a one-digit day, as in "5 Mar 2024".
  std::size_t dlen = (pos + 1 < s.size() && s[pos + 1] == ' ') ? 1 : 2;
  if (!digits(s, pos, dlen, d)) return std::nullopt;
  pos += dlen;
  // Month name and both its spaces take five characters, so the size test covers the indexes used
  // here and below.
  if (pos + 5 > s.size() || s[pos] != ' ' || s[pos + 4] != ' ') return std::nullopt;
  for (int i = 0; i < 12; ++i)
    if (s.substr(pos + 1, 3) == kMonths[i]) mo = i + 1;
  if (mo < 0) return std::nullopt;
  pos += 5;
  if (!digits(s, pos, 4, y) || pos + 4 >= s.size() || s[pos + 4] != ' ') return std::nullopt;
  pos += 5;
  if (!digits(s, pos, 2, h) || pos + 2 >= s.size() || s[pos + 2] != ':' || !digits(s, pos + 3, 2, mi)) return std::nullopt;
  pos += 5;
  // Seconds may be missing: "10:00 GMT" is read as 10:00:00.
  sec = 0;
  if (pos < s.size() && s[pos] == ':') {
    if (!digits(s, pos + 1, 2, sec)) return std::nullopt;
    pos += 3;
  }
  if (pos >= s.size() || s[pos] != ' ') return std::nullopt;
  std::string_view zone = s.substr(pos + 1);
  std::int64_t offset_s = 0;
  // These names all mean UTC, so the offset stays 0.
  if (zone == "GMT" || zone == "UT" || zone == "UTC" || zone == "Z") {
  } else if (zone.size() == 5 && (zone[0] == '+' || zone[0] == '-')) {
    int oh, om;
    if (!digits(zone, 1, 2, oh) || !digits(zone, 3, 2, om) || om > 59) return std::nullopt;
    // "-0500" gives -18000 s, and subtracting it turns 10:00 into 15:00 UTC.
    offset_s = (oh * 3600 + om * 60) * (zone[0] == '+' ? 1 : -1);
  } else {
    return std::nullopt;
  }
  auto base = to_ms(y, mo, d, h, mi, sec);
  if (!base) return std::nullopt;
  return *base - offset_s * 1000;
}

// Takes the fourteen digits YYYYMMDDHHMMSS as UTC. Whatever follows them, such as a fraction of a
// second, is ignored.
std::optional<std::int64_t> parse_mlsd_modify_ms(std::string_view s) {
  if (s.size() < 14) return std::nullopt;
  int y, mo, d, h, mi, sec;
  if (!digits(s, 0, 4, y) || !digits(s, 4, 2, mo) || !digits(s, 6, 2, d) || !digits(s, 8, 2, h) ||
      !digits(s, 10, 2, mi) || !digits(s, 12, 2, sec))
    return std::nullopt;
  return to_ms(y, mo, d, h, mi, sec);
}

}  // namespace paravonix::remote
