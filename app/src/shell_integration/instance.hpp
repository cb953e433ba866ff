#pragma once
// One running instance: instance.json, the loopback line protocol, the server and its clients.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "paravonix/app/launch_args.hpp"
#include "paravonix/core/json.hpp"

namespace paravonix::app {

struct InstanceInfo {
  std::uint16_t port = 0;
  std::string token;
  std::uint32_t pid = 0;
  bool operator==(const InstanceInfo&) const = default;
};
PARAVONIX_RECORD(InstanceInfo, PV_FIELD(port, paravonix::core::json::req),
                 PV_FIELD(token, paravonix::core::json::req), PV_FIELD(pid, paravonix::core::json::req));

struct InstancePing {};
struct InstanceOpenCompare {
  std::string token;
  CliLaunchArgs args;
};
struct InstanceShellNotice {
  std::string token;
  std::string message;
};
using InstanceMessage = std::variant<InstancePing, InstanceOpenCompare, InstanceShellNotice>;

inline constexpr const char* kOpenCompareEvent = "paravonix://open-compare";
inline constexpr const char* kShellNoticeEvent = "paravonix://shell-notice";
inline constexpr unsigned kMaxInstanceConnections = 8;

std::filesystem::path instance_file_path();
std::optional<InstanceInfo> read_instance_info(std::string_view text);
// Reads and parses the file; none when it is missing or invalid.
std::optional<InstanceInfo> read_instance_file(const std::filesystem::path& file);

std::optional<InstanceMessage> parse_instance_message(std::string_view text);
std::expected<std::string, std::string> serialize_instance_message(const InstanceMessage& m);

// One line from `fd`, at most `limit` bytes, by `deadline`; the newline and anything after it are dropped.
std::optional<std::string> read_line_with_deadline(int fd, std::size_t limit,
                                                   std::chrono::steady_clock::time_point deadline);
// Constant-time comparison.
bool token_matches(std::string_view given, std::string_view expected);

// Connects to 127.0.0.1:port within `timeout`; -1 on failure.
int connect_loopback(std::uint16_t port, std::chrono::milliseconds timeout);

bool ping_instance(std::uint32_t expected_pid, std::uint16_t port, std::chrono::milliseconds timeout);
// True only when the running instance announced in `file` answered "OK".
bool forward_to_running_instance(const CliLaunchArgs& args, const std::filesystem::path& file);
bool forward_to_running_instance(const CliLaunchArgs& args);
// Sends a notice to the running instance, if any; every failure is silent.
void send_shell_notice(const std::string& message, const std::filesystem::path& file);

// What becomes of an accepted compare request.
enum class OpenCompareOutcome { queued, emitNow, queueFull };

// The application side of the server: the main window, the events and the pending queue.
class InstanceHost {
 public:
  virtual ~InstanceHost() = default;
  // Un-minimise, show and focus the main window (on the main thread).
  virtual void raise_main_window() = 0;
  // Sends an event with its JSON payload to every page.
  virtual void emit_event(std::string_view name, std::string payload_json) = 0;
  // Queues the request while the interface is not ready.
  virtual OpenCompareOutcome offer_open_compare(const CliLaunchArgs& args) = 0;
};

struct InstanceServerInfo {
  std::uint16_t port = 0;
  std::string token;
};

// Starts the server unless another live instance owns `file`. The accept thread runs for the rest of the
// process. None when no server runs.
std::optional<InstanceServerInfo> start_instance_server(std::shared_ptr<InstanceHost> host,
                                                        const std::filesystem::path& file);
// Deletes `file` when it names this process.
void remove_own_instance_file(const std::filesystem::path& file);

// Serves one connection (public for tests that drive a socket pair).
void handle_instance_connection(int fd, InstanceHost& host, const std::string& token);

}  // namespace paravonix::app
