#pragma once
// What the commands ask of the desktop: file dialogs and the clipboard. The GTK window provides them; without a
// window (paravonix-invoke, tests) none is installed.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "paravonix/core/poison_lock.hpp"

namespace paravonix::app {

enum class FileDialogKind { openFile, pickFolder, saveFile };

struct FileDialogRequest {
  FileDialogKind kind = FileDialogKind::openFile;
  std::string title;
  std::optional<std::string> defaultName;
  std::optional<std::string> filterName;
  std::vector<std::string> extensions;  // used only together with filterName
};

enum class ClipboardErrorKind { contentNotAvailable, clipboardNotSupported, clipboardOccupied, conversionFailure, unknown };

struct ClipboardError {
  ClipboardErrorKind kind = ClipboardErrorKind::unknown;
  std::string detail;  // for unknown
};
std::string clipboard_error_text(const ClipboardError& e);

// One connection to the system clipboard.
class ClipboardConnection {
 public:
  virtual ~ClipboardConnection() = default;
  virtual std::expected<std::string, ClipboardError> read_text() = 0;
  virtual std::expected<void, ClipboardError> write_text(const std::string& text) = 0;
};

class DesktopServices {
 public:
  virtual ~DesktopServices() = default;
  // Shows the dialog; `done` runs once with the chosen path or none (cancelled), on any thread, and the window's
  // facility may keep the calling thread until then. Dropping `done` unanswered means the dialog facility is gone.
  virtual void show_file_dialog(FileDialogRequest request, std::function<void(std::optional<std::string>)> done) = 0;
  virtual std::expected<std::unique_ptr<ClipboardConnection>, ClipboardError> open_clipboard() = 0;
};

void set_desktop_services(std::shared_ptr<DesktopServices> services);
std::shared_ptr<DesktopServices> desktop_services();

// The clipboard cache kept in AppState.
struct ClipboardSlot {
  core::PoisonMutex<std::unique_ptr<ClipboardConnection>> connection;
};

}  // namespace paravonix::app
