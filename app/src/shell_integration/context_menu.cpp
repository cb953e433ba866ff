/*
 * Installs and removes the file manager menu entries for Dolphin, Nemo and Nautilus, and remembers
 * the left side chosen for a compare. register_context_menu checks the executable path, then
 * write_verb writes one file per file manager for each verb. The compare-with-left entry carries
 * the chosen item's name, so remember_left_side rewrites it on each new choice. The language and
 * the left path are kept in files under the state directory, because the choice and the later
 * compare may come from separate processes. The overloads without places take them from the
 * environment and pass them on.
 */
#include "shell_integration/context_menu.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "lib/setup.hpp"
#include "lib/text_util.hpp"
#include "paravonix/core/paths.hpp"
#include "paravonix/core/report_strings.hpp"
#include "shell_integration/shell_dir.hpp"

namespace paravonix::app {
namespace fs = std::filesystem;

namespace {

// The captions of one language. "{name}" stands for the left item's display name and is filled in
// by the user of the text. The en-US row has to stay last, since context_menu_captions falls back
// on the last row.
struct CaptionRow {
  std::string_view tag, compare, select_left, compare_with_left, notice;
};

// Each cell is one text exactly; inner double quotes belong to the text.
constexpr CaptionRow kCaptions[] = {
    {"zh-CN", "使用 Paravonix 对比", "Paravonix: 设为左侧对比项", "Paravonix: 与「{name}」对比",
     "已设为左侧对比项：{name}（右键另一个文件或文件夹选择「与「{name}」对比」）"},
    {"zh-TW", "使用 Paravonix 比較", "Paravonix: 設為左側比對項目", "Paravonix: 與「{name}」比對",
     "已設為左側比對項目：{name}（在另一個檔案或資料夾按右鍵選擇「與「{name}」比對」）"},
    {"es-ES", "Comparar con Paravonix", "Paravonix: Seleccionar lado izquierdo", "Paravonix: Comparar con \"{name}\"",
     "Lado izquierdo seleccionado: {name} (haz clic derecho en otro archivo o carpeta y elige \"Comparar con {name}\")"},
    {"fr-FR", "Comparer avec Paravonix", "Paravonix : Sélectionner le côté gauche",
     "Paravonix : Comparer avec « {name} »",
     "Côté gauche sélectionné : {name} (clic droit sur un autre élément pour « Comparer avec {name} »)"},
    {"pt-BR", "Comparar com Paravonix", "Paravonix: Selecionar lado esquerdo", "Paravonix: Comparar com \"{name}\"",
     "Lado esquerdo selecionado: {name} (clique com o botão direito em outro item e escolha \"Comparar com {name}\")"},
    {"ru-RU", "Сравнить в Paravonix", "Paravonix: Выбрать как левую сторону", "Paravonix: Сравнить с «{name}»",
     "Выбрана левая сторона: {name} (нажмите ПКМ по другому файлу или папке и выберите «Сравнить с {name}»)"},
    {"ar-SA", "المقارنة باستخدام Paravonix", "Paravonix: تحديد الجانب الأيسر", "Paravonix: المقارنة مع \"{name}\"",
     "تم تحديد الجانب الأيسر: {name} (انقر بزر الفأرة الأيمن على عنصر آخر واختر المقارنة مع {name})"},
    {"hi-IN", "Paravonix से तुलना करें", "Paravonix: बायाँ पक्ष चुनें", "Paravonix: \"{name}\" से तुलना करें",
     "बायाँ पक्ष चुना गया: {name} (अन्य फ़ाइल/फ़ोल्डर पर राइट-क्लिक करके \"{name}\" से तुलना करें)"},
    {"bn-BD", "Paravonix দিয়ে তুলনা করুন", "Paravonix: বাম দিক নির্বাচন করুন",
     "Paravonix: \"{name}\"-এর সাথে তুলনা করুন",
     "বাম দিক নির্বাচিত: {name} (অন্য ফাইল/ফোল্ডারে রাইট-ক্লিক করে \"{name}\"-এর সাথে তুলনা করুন)"},
    {"id-ID", "Bandingkan dengan Paravonix", "Paravonix: Pilih Sisi Kiri", "Paravonix: Bandingkan dengan \"{name}\"",
     "Sisi kiri dipilih: {name} (klik kanan file/folder lain lalu pilih \"Bandingkan dengan {name}\")"},
    {"en-US", "Compare with Paravonix", "Paravonix: Select Left Side", "Paravonix: Compare to \"{name}\"",
     "Selected left side for compare: {name} (right-click another file or folder and choose \"Compare to {name}\")"},
};

// The search resumes behind the inserted text, so a replacement that contains the searched text
// still ends: in "a%b", "%" at 1 becomes "%%" and the search goes on at 3. The searched text must
// not be empty.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::expected<void, std::string> ensure_dirs(const fs::path& dir) {
  std::error_code ec;
  // The return value is false for a directory that already exists, so only the error code tells a
  // failure.
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
  return {};
}

std::string os_error_text(int err) {
  std::error_code ec(err, std::generic_category());
  return ec.message() + " (os error " + std::to_string(err) + ")";
}

// Desktop Entry Exec quoting: the whole path in double quotes, "%" doubled. The characters that would need
// escaping inside the quotes ("\"", "`", "$", "\\") are refused before we get here.
std::string exec_quoted(const std::string& exe) { return "\"" + replace_all(exe, "%", "%%") + "\""; }

enum class Verb { compare, selectLeft, compareWithLeft };

// The switch text is written into the entries of all three file managers and also serves to find
// the Nautilus script of a verb again. Verbs marked single act on exactly one selected item.
struct VerbInfo {
  std::string_view file_stem;  // paravonix-<stem>
  std::string_view switch_text;
  bool single;
};

VerbInfo verb_info(Verb v) {
  switch (v) {
    case Verb::compare: return {"compare", "--shell-compare", false};
    case Verb::selectLeft: return {"select-left", "--shell-select-left", true};
    case Verb::compareWithLeft: return {"compare-with-left", "--shell-compare-with-left", true};
  }
  return {};
}

// Creates missing parent directories, writes the file and then sets its final mode. EIO stands in
// when the write failed without leaving an errno, so the message never reports error 0.
std::expected<void, std::string> write_entry(const fs::path& target, const std::string& body, mode_t mode) {
  if (auto made = ensure_dirs(target.parent_path()); !made) return made;
  if (!write_private_file(target, body)) return std::unexpected(os_error_text(errno ? errno : EIO));
  if (::chmod(target.c_str(), mode) != 0) return std::unexpected(os_error_text(errno));
  return {};
}

// Builds a service menu file with a single action. For the executable "/opt/50%/paravonix" and the
// select-left verb, Exec becomes "/opt/50%%/paravonix" in double quotes, then --shell-select-left
// %f; the compare verb takes %F, the whole selection.
std::string dolphin_entry(Verb v, const std::string& caption, const std::string& exe) {
  const auto info = verb_info(v);
  const std::string exec = exec_quoted(exe) + " " + std::string(info.switch_text) + (info.single ? " %f" : " %F");
  const std::string action = "paravonix-" + std::string(info.file_stem);
  std::ostringstream out;
  out << "[Desktop Entry]\n"
      << "Type=Application\n"
      << "Name=Paravonix\n"
      << "NoDisplay=true\n"
      << "MimeType=application/octet-stream;inode/directory;\n"
      << "Exec=" << exec << "\n"
      << "Actions=" << action << ";\n";
  // Hides the action when more than one item is selected.
  if (info.single) out << "X-KDE-MaxNumberOfUrls=1\n";
  out << "\n[Desktop Action " << action << "]\n"
      << "Name=" << caption << "\n"
      << "Exec=" << exec << "\n";
  return out.str();
}

// The caption's "%" is doubled as well, because Nemo expands % codes in the name and the comment;
// a left item called "50%.txt" would otherwise be garbled.
std::string nemo_entry(Verb v, const std::string& caption, const std::string& exe) {
  const auto info = verb_info(v);
  std::ostringstream out;
  // Nemo's %f is a display name, so every verb takes %F; the single-item verbs show for one selected item only.
  out << "[Nemo Action]\n"
      << "Name=" << replace_all(caption, "%", "%%") << "\n"
      << "Comment=" << replace_all(caption, "%", "%%") << "\n"
      << "Exec=" << exec_quoted(exe) << " " << info.switch_text << " %F\n"
      << "Selection=" << (info.single ? "s" : "notnone") << "\n"
      << "Extensions=any;\n";
  return out.str();
}

// The path stands unescaped inside the shell's double quotes, so it must have passed
// unsafe_exe_path_error first. "%" means nothing to the shell and is not doubled here. "$@" in
// quotes keeps a selected path with spaces one argument, and the marker line lets
// is_our_nautilus_script recognise the file later.
std::string nautilus_script(Verb v, const std::string& exe) {
  const auto info = verb_info(v);
  return "#!/bin/sh\n" + std::string(kNautilusMarker) + "\nexec \"" + exe + "\" " + std::string(info.switch_text) +
         " \"$@\"\n";
}

// Nautilus shows a script's file name as its menu text, and a file name cannot hold "/", so a
// look-alike character takes its place.
std::string nautilus_name(const std::string& caption) { return replace_all(caption, "/", "∕"); }

// Uses lstat so that a symbolic link is not taken for one of our scripts, and skips files over 64
// KiB before reading them. The marker has to fill a whole line; a needle narrows the match to one
// verb.
bool is_our_nautilus_script(const fs::path& p, std::string_view needle = {}) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 65536) return false;
  std::ifstream in(p, std::ios::binary);
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (body.find(std::string("\n") + std::string(kNautilusMarker) + "\n") == std::string::npos) return false;
  return needle.empty() || body.find(needle) != std::string::npos;
}

// Only scripts carrying our marker are ours to delete; a user's own script of the same name is left alone.
void remove_nautilus_scripts(const ShellMenuPlaces& at, std::string_view needle = {}) {
  std::error_code ec;
  // Paths are collected first and removed afterwards, since deleting entries during the walk may
  // or may not affect what the iterator still returns. A missing directory sets the error code and
  // the loop does not run.
  std::vector<fs::path> doomed;
  for (fs::directory_iterator it(at.nautilus_dir(), ec), end; !ec && it != end; it.increment(ec))
    if (is_our_nautilus_script(it->path(), needle)) doomed.push_back(it->path());
  for (const auto& p : doomed) fs::remove(p, ec);
}

// Writes one verb for all three file managers and returns at the first failure, leaving the files
// written up to then in place. The modes matter: Nautilus lists only executable scripts, hence
// 0700 there.
std::expected<void, std::string> write_verb(Verb v, const std::string& caption, const ShellMenuPlaces& at,
                                            const std::string& exe) {
  const auto info = verb_info(v);
  const std::string stem = "paravonix-" + std::string(info.file_stem);
  if (auto r = write_entry(at.dolphin_dir() / (stem + ".desktop"), dolphin_entry(v, caption, exe), 0700); !r) return r;
  if (auto r = write_entry(at.nemo_dir() / (stem + ".nemo_action"), nemo_entry(v, caption, exe), 0600); !r) return r;
  // A caption in another language, or naming another left item, is another file name: drop the old script first.
  remove_nautilus_scripts(at, std::string(" ") + std::string(info.switch_text) + " \"$@\"");
  return write_entry(at.nautilus_dir() / nautilus_name(caption), nautilus_script(v, exe), 0700);
}

// Dolphin's compare file stands for the whole menu; the Nemo and Nautilus files are not looked at.
bool registered(const ShellMenuPlaces& at) {
  struct stat st {};
  return ::stat(at.dolphin_compare_file().c_str(), &st) == 0;
}

fs::path home_dir() {
  const char* home = std::getenv("HOME");
  return home && *home ? fs::path(home) : fs::path("/");
}

// A relative value is ignored, as the XDG base directory rules ask, and the fallback below the
// home directory is used.
fs::path xdg_dir(const char* var, const fs::path& fallback) {
  const char* v = std::getenv(var);
  if (v && *v && fs::path(v).is_absolute()) return fs::path(v);
  return home_dir() / fallback;
}

}  // namespace

ShellMenuPlaces ShellMenuPlaces::from_environment() {
  return {xdg_dir("XDG_DATA_HOME", ".local/share"), xdg_dir("XDG_STATE_HOME", ".local/state") / "paravonix"};
}

MenuCaptions context_menu_captions(std::string_view locale) {
  const std::string_view tag = core::resolve_report_locale(locale);
  for (const auto& row : kCaptions)
    if (row.tag == tag)
      return {std::string(row.compare), std::string(row.select_left), std::string(row.compare_with_left),
              std::string(row.notice)};
  const auto& en = kCaptions[std::size(kCaptions) - 1];
  return {std::string(en.compare), std::string(en.select_left), std::string(en.compare_with_left),
          std::string(en.notice)};
}

// Gives the last path component, or the whole path when it ends in a separator, as "/" does. Up to
// 36 characters stay as they are; of 37 or more the first 33 are kept, and "..." brings the result
// to 36 again.
std::string shell_display_name(std::string_view path) {
  std::string_view name = path;
  if (auto cut = path.find_last_of("/\\"); cut != std::string_view::npos) {
    name = path.substr(cut + 1);
    if (name.empty()) name = path;
  }
  // Count Unicode scalar values: every byte that does not continue a UTF-8 sequence starts one.
  std::size_t chars = 0, cut33 = name.size();
  for (std::size_t i = 0; i < name.size(); ++i) {
    if ((static_cast<unsigned char>(name[i]) & 0xC0) == 0x80) continue;
    // Remembers the byte where the 34th character starts, so the cut never splits a UTF-8
    // sequence.
    if (chars == 33) cut33 = i;
    ++chars;
  }
  if (chars <= 36) return std::string(name);
  return std::string(name.substr(0, cut33)) + "...";
}

std::expected<std::string, std::string> exe_path_for_shell() {
  auto self = current_executable_path();
  if (!self) return std::unexpected(os_error_text(ENOENT));
  fs::path exe = *self;
  // When the running program has another file name, the entries should start "paravonix" from the
  // same directory if it exists there; otherwise they name the running program itself.
  if (exe.filename() != "paravonix") {
    std::error_code ec;
    const fs::path sibling = exe.parent_path() / "paravonix";
    if (fs::is_regular_file(sibling, ec)) exe = sibling;
  }
  return core::display_path(exe);
}

// Returns an error text for a path that could not be quoted in the entries, or nothing when it is
// usable. Control characters, quotes and shell operators are refused; spaces pass because the path
// is quoted, and "%" passes because exec_quoted doubles it.
std::optional<std::string> unsafe_exe_path_error(std::string_view exe, bool refuse_backslash) {
  for (std::size_t i = 0; i < exe.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(exe[i]);
    bool bad = c < 0x20 || c == 0x7F || std::string_view("\"$&';<>`|").find(static_cast<char>(c)) != std::string_view::npos ||
               (refuse_backslash && c == '\\');
    // U+0080..U+009F are C2 80..C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < exe.size() && (static_cast<unsigned char>(exe[i + 1]) & 0xE0) == 0x80) bad = true;
    if (bad) return std::string("输入参数无效: 可执行文件路径包含非法或潜在 Shell 注入字符 / Executable path contains illegal or unsafe shell characters");
  }
  return std::nullopt;
}

std::expected<ShellMenuStatus, std::string> register_context_menu(std::string_view locale, const ShellMenuPlaces& at,
                                                                   const std::string& exe) {
  const std::string tag(core::resolve_report_locale(locale));
  // The language is saved before the path is checked, so it is remembered even when registration
  // is then refused. Failing to save it does not stop the registration.
  if (ensure_private_dir(at.state_dir)) (void)write_private_file(at.menu_locale_path(), tag);
  if (auto bad = unsafe_exe_path_error(exe, true)) return std::unexpected(*bad);
  const MenuCaptions c = context_menu_captions(locale);
  // Captions of another language are other Nautilus file names: start from none of ours.
  remove_nautilus_scripts(at, " --shell-compare \"$@\"");
  remove_nautilus_scripts(at, " --shell-select-left \"$@\"");
  if (auto r = write_verb(Verb::compare, c.compare, at, exe); !r) return std::unexpected(r.error());
  if (auto r = write_verb(Verb::selectLeft, c.select_left, at, exe); !r) return std::unexpected(r.error());
  // Has to follow the compare verb, because register_compare_with_left_entry does nothing until
  // Dolphin's compare file exists. Its failure is dropped: the two main entries are already in
  // place.
  if (auto left = read_saved_left_path(at)) (void)register_compare_with_left_entry(*left, locale, at, exe);
  return query_shell_menu_status(at);
}

std::expected<void, std::string> register_compare_with_left_entry(std::string_view left_path, std::string_view locale,
                                                                  const ShellMenuPlaces& at, const std::string& exe) {
  // Without an installed menu this is a success that writes nothing, so choosing a left side does
  // not install entries the user has not asked for.
  if (!registered(at)) return {};
  if (auto bad = unsafe_exe_path_error(exe, true)) return std::unexpected(*bad);
  // For "/home/u/a.txt" in en-US the caption becomes: Paravonix: Compare to "a.txt".
  const std::string caption =
      replace_all(context_menu_captions(locale).compare_with_left, "{name}", shell_display_name(left_path));
  return write_verb(Verb::compareWithLeft, caption, at, exe);
}

// Removal errors are not reported one by one; the returned status shows whether Dolphin's compare
// file is still there. The saved left path and language stay, so a later registration can bring
// the compare-with-left entry back.
ShellMenuStatus unregister_context_menu(const ShellMenuPlaces& at) {
  std::error_code ec;
  for (std::string_view stem : {"compare", "select-left", "compare-with-left"}) {
    fs::remove(at.dolphin_dir() / ("paravonix-" + std::string(stem) + ".desktop"), ec);
    fs::remove(at.nemo_dir() / ("paravonix-" + std::string(stem) + ".nemo_action"), ec);
  }
  // Without a needle, every script with our marker goes, whatever its language or verb.
  remove_nautilus_scripts(at);
  return query_shell_menu_status(at);
}

ShellMenuStatus query_shell_menu_status(const ShellMenuPlaces& at) {
  ShellMenuStatus s;
  s.registered = registered(at);
  // The path is given whether or not the file exists.
  s.detail = core::display_path(at.dolphin_compare_file());
  s.savedLeftPath = read_saved_left_path(at);
  return s;
}

// A file that is absent, unreadable, not UTF-8 or blank counts as no left side chosen. Surrounding
// white space is trimmed off.
std::optional<std::string> read_saved_left_path(const ShellMenuPlaces& at) {
  std::ifstream in(at.saved_left_path_file(), std::ios::binary);
  if (!in) return std::nullopt;
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !is_valid_utf8(body)) return std::nullopt;
  const auto t = trim_unicode_ws(body);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

void save_left_selection(const std::string& path, const ShellMenuPlaces& at) {
  if (ensure_private_dir(at.state_dir)) (void)write_private_file(at.saved_left_path_file(), path);
}

std::string read_menu_locale(const ShellMenuPlaces& at) {
  std::ifstream in(at.menu_locale_path(), std::ios::binary);
  if (in) {
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto t = trim_unicode_ws(body);
    if (!t.empty()) return std::string(t);
  }
  // With no saved language, or a blank one, the language is resolved from "auto".
  return std::string(core::resolve_report_locale("auto"));
}

std::expected<ShellMenuStatus, std::string> register_context_menu(std::string_view locale) {
  auto exe = exe_path_for_shell();
  const auto at = ShellMenuPlaces::from_environment();
  if (!exe) {
    // Saves the language here too, since the overload that normally does so is not reached without
    // an executable path.
    if (ensure_private_dir(at.state_dir)) (void)write_private_file(at.menu_locale_path(), std::string(core::resolve_report_locale(locale)));
    return std::unexpected(exe.error());
  }
  return register_context_menu(locale, at, *exe);
}

ShellMenuStatus unregister_context_menu() { return unregister_context_menu(ShellMenuPlaces::from_environment()); }
ShellMenuStatus query_shell_menu_status() { return query_shell_menu_status(ShellMenuPlaces::from_environment()); }

void remember_left_side(const std::string& path) {
  const auto at = ShellMenuPlaces::from_environment();
  // Saved first, so the choice survives even when the executable cannot be found or no menu is
  // installed. The entry then takes the language saved at registration, which keeps it in line
  // with the other captions.
  save_left_selection(path, at);
  if (auto exe = exe_path_for_shell()) (void)register_compare_with_left_entry(path, read_menu_locale(at), at, *exe);
}

}  // namespace paravonix::app
