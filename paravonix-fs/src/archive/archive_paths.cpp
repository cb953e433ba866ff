#include <time.h>

#include <cstdint>
#include <expected>
#include <optional>

#include "compare/text_util.hpp"
#include "paravonix/core/encoding.hpp"
#include "paravonix/core/paths.hpp"
#include "paravonix/fs/archive.hpp"

namespace paravonix::fs {

namespace {

struct Refusal {
  const char *zh, *en;
};
constexpr Refusal kTop{nullptr, nullptr};

// The normalised path, or why the text is refused.
std::expected<std::string, Refusal> normalise(std::string_view text) {
  if (text.empty()) return std::unexpected(Refusal{"空名称", "empty name"});
  if (text.find('\0') != std::string_view::npos) return std::unexpected(Refusal{"含 NUL 字节", "contains a NUL byte"});
  constexpr Refusal kAbsolute{"绝对路径", "absolute path"};
  std::string s(text);
  for (char& c : s)
    if (c == '\\') c = '/';
  if (s.front() == '/') return std::unexpected(kAbsolute);
  std::string_view v = s;
  while (v.starts_with("./")) v.remove_prefix(2);
  while (!v.empty() && v.back() == '/') v.remove_suffix(1);
  // "./" and "." name the archive's own top folder, which tools store as an entry.
  if (v.empty() || v == ".") return std::unexpected(kTop);
  if (v.front() == '/') return std::unexpected(kAbsolute);
  if (v.size() >= 2 && ((v[0] >= 'a' && v[0] <= 'z') || (v[0] >= 'A' && v[0] <= 'Z')) && v[1] == ':')
    return std::unexpected(Refusal{"带盘符", "drive letter"});
  std::string out;
  out.reserve(v.size());
  std::size_t segments = 0;
  bool longSegment = false;
  while (!v.empty()) {
    const auto slash = v.find('/');
    const std::string_view seg = v.substr(0, slash);
    v = slash == std::string_view::npos ? std::string_view{} : v.substr(slash + 1);
    if (seg.empty()) continue;
    if (seg == "." || seg == "..") return std::unexpected(Refusal{"含 . 或 .. 段", "a . or .. segment"});
    if (++segments > 64) return std::unexpected(Refusal{"超过 64 层", "more than 64 levels"});
    longSegment = longSegment || seg.size() > 255;
    if (!out.empty()) out.push_back('/');
    out.append(seg);
  }
  if (out.empty()) return std::unexpected(Refusal{"空名称", "empty name"});
  // No file system holds a longer name, and a listing of such paths grows with their square.
  if (longSegment) return std::unexpected(Refusal{"超过 255 字节", "longer than 255 bytes"});
  return out;
}

}  // namespace

std::optional<std::string> normalize_entry_path(std::string_view text) {
  auto r = normalise(text);
  if (!r) return std::nullopt;
  return std::move(*r);
}

std::optional<std::string> entry_path_refusal(std::string_view text) {
  auto r = normalise(text);
  if (r || !r.error().zh) return std::nullopt;
  return core::refused_name_text(core::refused_name_display(text), r.error().zh, r.error().en);
}

std::string gz_entry_name(const std::filesystem::path& archive, const std::optional<std::string>& header_name) {
  if (header_name) {
    std::string n = detail::lossy_utf8(*header_name);
    for (char& c : n)
      if (c == '\\') c = '/';
    const auto slash = n.rfind('/');
    if (slash != std::string::npos) n = n.substr(slash + 1);
    if (auto ok = normalize_entry_path(n)) return *ok;
  }
  std::string last = archive.filename().string();
  if (last.empty()) last = archive.parent_path().filename().string();
  if (core::is_valid_utf8(last) && last.size() > 3) {
    std::string lower = last.substr(last.size() - 3);
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (lower == ".gz")
      if (auto ok = normalize_entry_path(std::string_view(last).substr(0, last.size() - 3))) return *ok;
  }
  return "content";
}

namespace {

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The local zone's offset from UTC at `utc` (seconds), as the C library knows it.
std::int64_t local_offset(std::int64_t utc) {
  const time_t t = static_cast<time_t>(utc);
  struct tm tm {};
  if (!::localtime_r(&t, &tm)) return 0;
  return tm.tm_gmtoff;
}

// The offsets a local day may carry, per thread: entries mostly share a few days, and a day whose offset is the
// same a day before and a day after has that offset all through.
struct DayOffsets {
  std::int64_t day = INT64_MIN;
  std::optional<std::int64_t> whole;
};

}  // namespace

std::int64_t dos_time_to_ms(std::uint16_t dos_date, std::uint16_t dos_time) {
  if (dos_date == 0 && dos_time == 0) return 0;
  const int year = 1980 + (dos_date >> 9), month = (dos_date >> 5) & 0x0F, day_of_month = dos_date & 0x1F;
  const int hour = dos_time >> 11, minute = (dos_time >> 5) & 0x3F, second = 2 * (dos_time & 0x1F);
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || hour > 23 || minute > 59 || second > 59) return 0;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int maxDay = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  if (day_of_month < 1 || day_of_month > maxDay) return 0;
  const std::int64_t localMs =
      (days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day_of_month)) * 86400 + hour * 3600 +
       minute * 60 + second) *
      1000;
  thread_local const bool zoneRead = (::tzset(), true);
  (void)zoneRead;
  const std::int64_t local = localMs / 1000;
  const std::int64_t day = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day_of_month));
  thread_local DayOffsets cached;
  if (cached.day != day) {
    cached.day = day;
    const std::int64_t before = local_offset(day * 86400 - 86400), after = local_offset(day * 86400 + 2 * 86400);
    cached.whole = before == after ? std::optional<std::int64_t>(before) : std::nullopt;
  }
  if (cached.whole) return localMs - *cached.whole * 1000;
  // A change of offset near this day: every offset around it whose instant really shows this local time is a
  // candidate, and the earlier instant is taken.
  std::optional<std::int64_t> best;
  for (const std::int64_t probe : {local - 86400, local - 43200, local, local + 43200, local + 86400}) {
    const std::int64_t off = local_offset(probe);
    const std::int64_t utc = local - off;
    if (local_offset(utc) == off && (!best || utc < *best)) best = utc;
  }
  if (!best) return localMs;  // skipped by the clock: read as UTC
  return *best * 1000;
}

}  // namespace paravonix::fs
