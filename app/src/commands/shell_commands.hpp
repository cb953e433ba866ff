#pragma once
// Native dialogs, the clipboard and reveal in the file manager.
#include <expected>
#include <optional>
#include <string>

#include "paravonix/app/app_state.hpp"
#include "shell/desktop_services.hpp"

namespace paravonix::app {

namespace shell_messages {
inline constexpr const char* kPathMissing = "路径不存在 / Path does not exist: ";
inline constexpr const char* kPathChars = "路径包含非法字符 / Path contains disallowed characters";
inline constexpr const char* kChannelClosed = "channel closed";
}  // namespace shell_messages

// The dialog caption: "Paravonix", the title when it names the product, else "Paravonix — " + title.
std::string dialog_title(const std::optional<std::string>& title);
FileDialogRequest make_dialog_request(FileDialogKind kind, const std::optional<std::string>& title,
                                      const std::optional<std::string>& defaultName,
                                      const std::optional<std::string>& filterName,
                                      const std::optional<std::vector<std::string>>& extensions);
// Shows the dialog and waits for its answer (on a worker thread).
std::expected<std::optional<std::string>, std::string> run_file_dialog(FileDialogRequest request);

std::expected<std::string, std::string> read_clipboard_text(AppState& state);
std::expected<void, std::string> write_clipboard_text(AppState& state, const std::string& text);

// The checked path to show, and whether it is a file; the reveal itself is reveal_in_file_manager.
struct RevealTarget {
  std::string path;
  bool is_file = false;
};
std::expected<RevealTarget, std::string> check_reveal_path(const std::string& path);
std::expected<void, std::string> reveal_in_file_manager(const RevealTarget& target);

}  // namespace paravonix::app
