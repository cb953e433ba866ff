#pragma once
#include <string_view>

namespace paravonix::app {
// append_app_log for the crash paths: never waits long for the log mutex.
void append_app_log_from_crash(std::string_view level, std::string_view message);
}  // namespace paravonix::app
