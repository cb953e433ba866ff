#pragma once
// The file-manager menu entries (Dolphin service menus, Nemo actions, Nautilus scripts), their captions in eleven
// languages, and the remembered left side.
#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "paravonix/core/json.hpp"

namespace paravonix::app {

struct ShellMenuStatus {
  bool supported = true;
  bool registered = false;
  std::string platform = "linux";
  std::string detail;
  std::optional<std::string> savedLeftPath;
};
PARAVONIX_RECORD(ShellMenuStatus, PV_FIELD(supported, paravonix::core::json::req),
                 PV_FIELD(registered, paravonix::core::json::req), PV_FIELD(platform, paravonix::core::json::req),
                 PV_FIELD(detail, paravonix::core::json::req), PV_FIELD(savedLeftPath, paravonix::core::json::opt));

struct MenuCaptions {
  std::string compare;
  std::string select_left;
  std::string compare_with_left;  // "{name}" still in it
  std::string left_notice;        // "{name}" still in it
};

// Where the entries and the state files live; tests point it at a folder of their own.
struct ShellMenuPlaces {
  std::filesystem::path data_home;   // $XDG_DATA_HOME (or ~/.local/share)
  std::filesystem::path state_dir;   // $XDG_STATE_HOME/paravonix (or ~/.local/state/paravonix)
  static ShellMenuPlaces from_environment();
  std::filesystem::path dolphin_dir() const { return data_home / "kio" / "servicemenus"; }
  std::filesystem::path nemo_dir() const { return data_home / "nemo" / "actions"; }
  std::filesystem::path nautilus_dir() const { return data_home / "nautilus" / "scripts"; }
  std::filesystem::path dolphin_compare_file() const { return dolphin_dir() / "paravonix-compare.desktop"; }
  std::filesystem::path saved_left_path_file() const { return state_dir / "shell_left.txt"; }
  std::filesystem::path menu_locale_path() const { return state_dir / "menu-locale.txt"; }
};

inline constexpr std::string_view kNautilusMarker = "# paravonix file-manager entry";

MenuCaptions context_menu_captions(std::string_view locale);
std::string shell_display_name(std::string_view path);
// The `paravonix` executable: this process's own file, or the `paravonix` beside a tool such as paravonix-invoke.
std::expected<std::string, std::string> exe_path_for_shell();
// The characters no command line of ours may hold, and the control characters. The menu entries also refuse "\":
// a Desktop Entry Exec line would need it escaped twice over.
std::optional<std::string> unsafe_exe_path_error(std::string_view exe, bool refuse_backslash);

std::expected<ShellMenuStatus, std::string> register_context_menu(std::string_view locale, const ShellMenuPlaces& at,
                                                                   const std::string& exe);
ShellMenuStatus unregister_context_menu(const ShellMenuPlaces& at);
ShellMenuStatus query_shell_menu_status(const ShellMenuPlaces& at);
std::expected<void, std::string> register_compare_with_left_entry(std::string_view left_path, std::string_view locale,
                                                                  const ShellMenuPlaces& at, const std::string& exe);

std::optional<std::string> read_saved_left_path(const ShellMenuPlaces& at);
void save_left_selection(const std::string& path, const ShellMenuPlaces& at);
std::string read_menu_locale(const ShellMenuPlaces& at);

// The same operations on the real places and the running executable.
std::expected<ShellMenuStatus, std::string> register_context_menu(std::string_view locale);
ShellMenuStatus unregister_context_menu();
ShellMenuStatus query_shell_menu_status();
// Remembers a selected item as the left side and renames the compare-with-left entries after it.
void remember_left_side(const std::string& path);

}  // namespace paravonix::app
