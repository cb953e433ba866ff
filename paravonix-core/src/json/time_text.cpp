/*
 * Turns system clock time points into text or a millisecond count. Each text form first splits the
 * time into whole seconds and a nanosecond rest, then breaks the seconds into calendar fields in
 * UTC or local time. The RFC 3339 form keeps the rest as a fraction, while the file stamps drop
 * it.
 */
#include "paravonix/core/time_text.hpp"

#include <ctime>

#include <fmt/format.h>

namespace paravonix::core {

namespace {
// Floor division so that times before 1970 keep a non-negative fraction.
std::pair<std::int64_t, std::int64_t> split_ns(std::chrono::system_clock::time_point t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  std::int64_t secs = ns / 1'000'000'000;
  std::int64_t frac = ns % 1'000'000'000;
  // One nanosecond before 1970 divides to 0 with rest -1, which becomes second -1 with rest
  // 999999999.
  if (frac < 0) frac += 1'000'000'000, secs -= 1;
  return {secs, frac};
}

std::tm to_tm(std::int64_t secs, bool utc) {
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  if (utc) gmtime_r(&tt, &tm);
  else localtime_r(&tt, &tm);
  return tm;
}
}  // namespace

std::string rfc3339_utc(std::chrono::system_clock::time_point t) {
  auto [secs, frac] = split_ns(t);
  std::tm tm = to_tm(secs, true);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (frac != 0) {
    // The shortest of 3, 6 or 9 digits that loses nothing is used: 500000000 gives .500 and 1500
    // gives .000001500.
    if (frac % 1'000'000 == 0) out += fmt::format(".{:03}", frac / 1'000'000);
    else if (frac % 1'000 == 0) out += fmt::format(".{:06}", frac / 1'000);
    else out += fmt::format(".{:09}", frac);
  }
  return out + "+00:00";
}

std::string now_rfc3339_utc() { return rfc3339_utc(std::chrono::system_clock::now()); }

static std::string stamp(std::chrono::system_clock::time_point t, bool utc) {
  std::tm tm = to_tm(split_ns(t).first, utc);
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

std::string file_stamp_utc(std::chrono::system_clock::time_point t) { return stamp(t, true); }
std::string file_stamp_local(std::chrono::system_clock::time_point t) { return stamp(t, false); }

std::int64_t unix_millis(std::chrono::system_clock::time_point t) {
  // The cast truncates toward zero, unlike split_ns, so -1.5 ms gives -1.
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

}  // namespace paravonix::core
