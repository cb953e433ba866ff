#pragma once
// Time texts the system writes: RFC 3339 in UTC and the compact stamp used in file names.
#include <chrono>
#include <cstdint>
#include <string>

namespace paravonix::core {

// "2025-03-01T08:05:09.123456700+00:00": a fraction only when it is not zero, in 3, 6 or 9 digits (the fewest
// that hold it exactly), and the offset always "+00:00".
std::string rfc3339_utc(std::chrono::system_clock::time_point t);
std::string now_rfc3339_utc();

// "%Y%m%d-%H%M%S" in UTC or in local time.
std::string file_stamp_utc(std::chrono::system_clock::time_point t);
std::string file_stamp_local(std::chrono::system_clock::time_point t);

// Milliseconds since 1970-01-01 UTC.
std::int64_t unix_millis(std::chrono::system_clock::time_point t);

}  // namespace paravonix::core
