#pragma once
// The native file dialogs, each in a process of its own (paravonix-file-dialog, beside the program). The window's
// process holds the web view: a dialog drawn there shares its main loop and its painting, one drawn by a program
// of its own owes them nothing.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/desktop_services.hpp"

namespace paravonix::app {

// The helper's arguments after its name, for one request.
std::vector<std::string> dialog_helper_args(const FileDialogRequest& r);

class DialogProcesses {
 public:
  explicit DialogProcesses(std::filesystem::path helper) : helper_(std::move(helper)) {}
  // Shows one dialog and waits on the calling thread until it closes: the chosen path as its bytes, none when the
  // user cancels or close_all ended it, an error text when the helper could not start or failed.
  std::expected<std::optional<std::string>, std::string> run(const FileDialogRequest& r);
  // Ends the dialogs still open (each answers as cancelled); a dialog asked for afterwards is cancelled at once.
  void close_all();

 private:
  struct Open {
    pid_t pid;
    int hold;  // the write end of the helper's standard input
  };
  std::filesystem::path helper_;
  std::mutex mutex_;
  std::vector<Open> open_;
  bool closed_ = false;
};

}  // namespace paravonix::app
