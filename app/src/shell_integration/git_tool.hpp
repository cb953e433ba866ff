#pragma once
// Makes this program Git's difftool and mergetool in the user's global configuration.
#include <expected>
#include <string>

namespace paravonix::app {

// The six `git config --global` settings naming `exe`; the summary of what was written, or the error text.
std::expected<std::string, std::string> configure_git_external_tool(const std::string& exe);

}  // namespace paravonix::app
