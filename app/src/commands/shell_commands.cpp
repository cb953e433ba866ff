/*
 * Serves the desktop commands: file dialogs, clipboard text and showing a path in the file
 * manager. Dialogs and new clipboard connections go through a shared DesktopServices object, which
 * must be set first; until then dialogs answer with an error and new connections fail as not
 * supported. The clipboard connection is kept in the state's slot between calls and used under its
 * lock. Revealing takes another way, through GIO, and only after the path was checked.
 */
#include "commands/shell_commands.hpp"

#include <gio/gio.h>

#include <future>
#include <mutex>
#include <system_error>

#include "commands/registry.hpp"
#include "lib/text_util.hpp"
#include "paravonix/core/paths.hpp"

namespace paravonix::app {
namespace fs = std::filesystem;
namespace msg = shell_messages;

namespace {
// Guards the pointer only, not the calls made on the object behind it.
std::mutex g_services_mutex;
std::shared_ptr<DesktopServices> g_services;
}  // namespace

void set_desktop_services(std::shared_ptr<DesktopServices> services) {
  std::lock_guard lock(g_services_mutex);
  g_services = std::move(services);
}

// Returns a copy of the shared pointer, so the services stay alive for a running command even if
// set_desktop_services replaces them meanwhile.
std::shared_ptr<DesktopServices> desktop_services() {
  std::lock_guard lock(g_services_mutex);
  return g_services;
}

// Only the unknown kind leaves the switch, and only its text includes the detail.
std::string clipboard_error_text(const ClipboardError& e) {
  switch (e.kind) {
    case ClipboardErrorKind::contentNotAvailable:
      return "The clipboard contents were not available in the requested format or the clipboard is empty.";
    case ClipboardErrorKind::clipboardNotSupported:
      return "The selected clipboard is not supported with the current system configuration.";
    case ClipboardErrorKind::clipboardOccupied:
      return "The native clipboard is not accessible due to being held by another party.";
    case ClipboardErrorKind::conversionFailure:
      return "The image or the text that was about the be transferred to/from the clipboard could not be converted "
             "to the appropriate format.";
    case ClipboardErrorKind::unknown:
      break;
  }
  return "Unknown error while interacting with the clipboard: " + e.detail;
}

// A missing or blank title becomes the app name. Other titles are trimmed and get the name in
// front, unless they already contain it in either language, so it never shows twice.
std::string dialog_title(const std::optional<std::string>& title) {
  if (!title) return "Paravonix";
  const std::string t(trim_unicode_ws(*title));
  if (t.empty()) return "Paravonix";
  if (t.find("Paravonix") != std::string::npos || t.find("霁岚比对") != std::string::npos) return t;
  return "Paravonix — " + t;
}

// Fields that do not fit the dialog kind are dropped: a default name is kept only for saving, and
// a filter only for file dialogs that have both its name and at least one extension.
FileDialogRequest make_dialog_request(FileDialogKind kind, const std::optional<std::string>& title,
                                      const std::optional<std::string>& defaultName,
                                      const std::optional<std::string>& filterName,
                                      const std::optional<std::vector<std::string>>& extensions) {
  FileDialogRequest r;
  r.kind = kind;
  r.title = dialog_title(title);
  if (kind == FileDialogKind::saveFile) r.defaultName = defaultName;
  if (kind != FileDialogKind::pickFolder && filterName && extensions && !extensions->empty()) {
    r.filterName = filterName;
    r.extensions = *extensions;
  }
  return r;
}

namespace {
// Fulfils the promise once; a callback dropped unanswered closes the channel.
struct DialogReply {
  std::promise<std::optional<std::string>> promise;
  // A promise takes one result and throws on a second. This flag makes later callbacks do nothing
  // and keeps the destructor from setting an exception after an answer, which would end the
  // program.
  bool answered = false;
  ~DialogReply() {
    if (!answered) promise.set_exception(std::make_exception_ptr(std::runtime_error(msg::kChannelClosed)));
  }
};
}  // namespace

// Blocks the calling thread until the dialog answers. A reply without a path is a success holding
// an empty optional, distinct from the error given when no reply comes.
std::expected<std::optional<std::string>, std::string> run_file_dialog(FileDialogRequest request) {
  auto services = desktop_services();
  if (!services) return std::unexpected(std::string(msg::kChannelClosed));
  std::future<std::optional<std::string>> answer;
  {
    // This block drops the local reference before the wait, leaving the callback as owner. If
    // reply lived on, a callback dropped unanswered would not destroy it, and get() would wait
    // forever.
    auto reply = std::make_shared<DialogReply>();
    answer = reply->promise.get_future();
    services->show_file_dialog(std::move(request), [reply](std::optional<std::string> path) {
      if (reply->answered) return;
      reply->answered = true;
      reply->promise.set_value(std::move(path));
    });
  }
  try {
    // Rethrows the exception stored by ~DialogReply, which the catch turns into the closed-channel
    // error.
    auto path = answer.get();
    if (!path) return std::optional<std::string>{};
    return std::optional<std::string>{core::display_path(fs::path(*path))};
  } catch (...) {
    return std::unexpected(std::string(msg::kChannelClosed));
  }
}

namespace {
ClipboardSlot& slot_of(AppState& state) {
  static ClipboardSlot fallback;  // states built without one (headless runs) share this
  return state.clipboard ? *state.clipboard : fallback;
}

std::expected<std::unique_ptr<ClipboardConnection>, ClipboardError> open_connection() {
  auto services = desktop_services();
  if (!services) return std::unexpected(ClipboardError{ClipboardErrorKind::clipboardNotSupported, {}});
  return services->open_clipboard();
}
}  // namespace

namespace {
// Leaves an open connection alone; on failure conn stays empty, so the next call tries again.
std::expected<void, std::string> open_if_missing(std::unique_ptr<ClipboardConnection>& conn) {
  if (conn) return {};
  auto c = open_connection();
  if (!c) return std::unexpected(clipboard_error_text(c.error()));
  conn = std::move(*c);
  return {};
}
}  // namespace

// Holds the slot's lock over both attempts, so no other call can use or replace the connection in
// between.
std::expected<std::string, std::string> read_clipboard_text(AppState& state) {
  auto guard = slot_of(state).connection.lock();
  if (!guard) return std::unexpected(std::string(core::kPoisonedLockMessage));
  auto& conn = **guard;
  // a second try on a fresh connection, which stays cached whatever it answers
  for (int attempt = 0;; ++attempt) {
    if (auto opened = open_if_missing(conn); !opened) return std::unexpected(opened.error());
    auto text = conn->read_text();
    if (text) return std::move(*text);
    // Having no text to offer is not a failure: the caller gets an empty string and the connection
    // is kept.
    if (text.error().kind == ClipboardErrorKind::contentNotAvailable) return std::string();
    if (attempt == 1) return std::unexpected(clipboard_error_text(text.error()));
    // Dropping the connection makes open_if_missing open a new one on the second round; it would
    // otherwise reuse the one that just failed.
    conn.reset();
  }
}

// Any first write error leads to one retry. If that fails too, the slot stays empty and the next
// call opens its own connection.
std::expected<void, std::string> write_clipboard_text(AppState& state, const std::string& text) {
  auto guard = slot_of(state).connection.lock();
  if (!guard) return std::unexpected(std::string(core::kPoisonedLockMessage));
  auto& conn = **guard;
  if (auto opened = open_if_missing(conn); !opened) return std::unexpected(opened.error());
  if (conn->write_text(text)) return {};
  // a second try on a fresh connection, cached only when the write goes through
  conn.reset();
  auto c = open_connection();
  if (!c) return std::unexpected(clipboard_error_text(c.error()));
  auto again = (*c)->write_text(text);
  if (!again) return std::unexpected(clipboard_error_text(again.error()));
  conn = std::move(*c);
  return {};
}

// Resolves the path, requires that it exists, follows links, then refuses control characters and
// double quotes in the text that is passed on.
std::expected<RevealTarget, std::string> check_reveal_path(const std::string& path) {
  auto resolved = core::resolve_user_path(path);
  if (!resolved) return std::unexpected(core::display_core_error(resolved.error()));
  std::error_code ec;
  if (!fs::exists(*resolved, ec)) return std::unexpected(msg::kPathMissing + core::display_path(*resolved));
  fs::path canon = fs::canonical(*resolved, ec);
  // If the links cannot be followed, the resolved path is used as it is.
  if (ec) canon = *resolved;
  const std::string shown = core::display_path(canon);
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const auto c = static_cast<unsigned char>(shown[i]);
    // The control characters U+0080 to U+009F take two bytes in UTF-8, 0xC2 then 0x80 to 0x9F. So
    // C2 85 is refused, while C2 A0, a no-break space, passes.
    const bool c1 = c == 0xC2 && i + 1 < shown.size() && static_cast<unsigned char>(shown[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(shown[i + 1]) <= 0x9F;
    if (c == '"' || c < 0x20 || c == 0x7F || c1) return std::unexpected(std::string(msg::kPathChars));
  }
  // Anything that is not a folder counts as a file, so sockets and devices are shown inside their
  // parent too.
  return RevealTarget{shown, fs::is_regular_file(canon, ec) || !fs::is_directory(canon, ec)};
}

namespace {
// Takes ownership of the error: the message is copied before the error is freed, and a null error
// gives the fallback.
std::string gerror_text(GError* e, const char* fallback) {
  std::string s = e && e->message ? e->message : fallback;
  if (e) g_error_free(e);
  return s;
}
}  // namespace

// Files are first offered to the file manager over D-Bus; folders, and files where that fails, are
// opened through the default handler for their URI.
std::expected<void, std::string> reveal_in_file_manager(const RevealTarget& target) {
  GFile* file = g_file_new_for_path(target.path.c_str());
  // GLib allocates the URI, so it is copied into a std::string and released at once.
  gchar* uri = g_file_get_uri(file);
  std::string uri_text = uri ? uri : "";
  g_free(uri);
  if (target.is_file) {
    // The freedesktop file-manager interface opens the folder with the item selected.
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus) {
      const gchar* uris[] = {uri_text.c_str(), nullptr};
      // The call takes over the floating GVariant, so it needs no unref here. The wait ends after
      // 3000 ms, so a silent file manager cannot hold up the command for longer.
      GVariant* ret = g_dbus_connection_call_sync(
          bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
          "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &error);
      g_object_unref(bus);
      if (ret) {
        g_variant_unref(ret);
        g_object_unref(file);
        return {};
      }
    }
    // A missing bus or a failed call is not reported; the error is freed and the parent folder is
    // opened instead, without the item selected.
    if (error) g_error_free(error);
    GFile* parent = g_file_get_parent(file);
    g_object_unref(file);
    // file now owns the parent, so the single unref after this block fits both the file and the
    // folder route.
    file = parent;
    if (!file) return std::unexpected(std::string("no parent folder"));
    uri = g_file_get_uri(file);
    uri_text = uri ? uri : "";
    g_free(uri);
  }
  g_object_unref(file);
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri_text.c_str(), nullptr, &error)) return {};
  return std::unexpected(gerror_text(error, "cannot open the file manager"));
}

void register_shell_commands(CommandTable& table) {
  using OptText = std::optional<std::string>;
  using OptList = std::optional<std::vector<std::string>>;
  using PathResult = std::expected<std::optional<std::string>, std::string>;
  // The reveal runs only on the RevealTarget that check_reveal_path returns, never on the raw
  // argument.
  table.add("reveal_in_explorer_cmd", CommandMode::task, {"path"},
            [](std::string path) -> std::expected<void, std::string> {
              auto target = check_reveal_path(path);
              if (!target) return std::unexpected(std::move(target.error()));
              return reveal_in_file_manager(*target);
            });
  // The dialog commands leave AppState unnamed because they need only the desktop services.
  table.add("pick_file_cmd", CommandMode::task, {"title", "filterName", "extensions"},
            [](AppState&, OptText title, OptText filterName, OptList extensions) -> PathResult {
              return run_file_dialog(
                  make_dialog_request(FileDialogKind::openFile, title, std::nullopt, filterName, extensions));
            });
  table.add("pick_folder_cmd", CommandMode::task, {"title"}, [](AppState&, OptText title) -> PathResult {
    return run_file_dialog(make_dialog_request(FileDialogKind::pickFolder, title, std::nullopt, std::nullopt, std::nullopt));
  });
  table.add("save_file_dialog_cmd", CommandMode::task, {"title", "defaultName", "filterName", "extensions"},
            [](AppState&, OptText title, OptText defaultName, OptText filterName, OptList extensions) -> PathResult {
              return run_file_dialog(
                  make_dialog_request(FileDialogKind::saveFile, title, defaultName, filterName, extensions));
            });
  table.add("read_clipboard_text_cmd", CommandMode::task, {},
            [](AppState& s) -> std::expected<std::string, std::string> { return read_clipboard_text(s); });
  table.add("write_clipboard_text_cmd", CommandMode::task, {"text"},
            [](AppState& s, std::string text) -> std::expected<void, std::string> {
              return write_clipboard_text(s, text);
            });
}

}  // namespace paravonix::app
