/*
 * Answers the window's questions about the application, hands over what it was launched with,
 * opens web links and builds command lines for other tools. A link goes through check_external_url
 * first, and only the trimmed text it returns reaches open_url_in_browser, which makes no checks
 * of its own. Launch arguments live in the shared AppState and are taken out under its write lock,
 * so they are delivered once. The remaining answers are built afresh from the state or the
 * executable's path on each call.
 */
#include "commands/app_commands.hpp"

#include <gio/gio.h>

#include <variant>

#include "commands/registry.hpp"
#include "shell_integration/context_menu.hpp"
#include "lib/setup.hpp"
#include "lib/text_util.hpp"
#include "paravonix/core/paths.hpp"
#include "shell_integration/pending_opens.hpp"

namespace paravonix::app {
namespace msg = app_messages;

// Filled by position: the order must match the fields of AppInfoDto, and two swapped strings would
// still compile.
AppInfoDto app_info(const AppState& state) {
  return {"1.5.0", "linux", "x86_64", core::display_path(state.workspace_dir), state.portable, "direct"};
}

namespace {
// Decodes one UTF-8 code point (the text is valid UTF-8 once it came through JSON).
char32_t next_cp(std::string_view s, std::size_t& i) {
  // Plain char is signed on x86, where a byte such as 0xE3 would be negative and pass the `< 0x80`
  // test as ASCII.
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 4;
  // The lead byte gives its low bits and each further byte six more: E3 80 80 starts as 3, becomes
  // 0xC0, then 0x3000, the ideographic space.
  char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  // The size test keeps a sequence cut short from being read past the end. `i` may still land
  // beyond the end, so callers must loop on `i < size`.
  for (std::size_t k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}
}  // namespace

// Checks run from cheap to detailed and the first failure decides the message. Later steps lean on
// earlier ones: cutting off the scheme needs the prefix test to have passed.
std::expected<std::string, std::string> check_external_url(std::string_view url) {
  const std::string_view t = trim_unicode_ws(url);
  // The limit is in bytes after trimming, so a non-ASCII character uses up two to four of the
  // 2048.
  if (t.empty() || t.size() > 2048) return std::unexpected(std::string(msg::kUrlLength));
  if (!t.starts_with("https://")) return std::unexpected(std::string(msg::kUrlHttpsOnly));
  for (std::size_t i = 0; i < t.size();) {
    // Tested by code point, not by byte: "À" is stored as C3 80, and its second byte alone would
    // look like a control character.
    const char32_t c = next_cp(t, i);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || is_white_space(c) || c == '"' || c == '\'' || c == ';' ||
        c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' || c == '|')
      return std::unexpected(std::string(msg::kUrlChars));
  }
  const std::string_view rest = t.substr(8);
  const std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  // An '@' would make the text before it user information and put the real host after it.
  // Requiring a dot turns away bare names such as "localhost".
  if (host.empty() || host.find('@') != std::string_view::npos || host.find('.') == std::string_view::npos)
    return std::unexpected(std::string(msg::kUrlHost));
  // ASCII only, so an international name must be in its "xn--" form. The colon lets a port
  // through; the brackets of an IPv6 address do not pass.
  for (char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == ':';
    if (!ok) return std::unexpected(std::string(msg::kUrlHostChars));
  }
  return std::string(t);
}

std::expected<void, std::string> open_url_in_browser(const std::string& url) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return {};
  // The message is copied before the GError that owns it is freed, and is kept for the case where
  // the fallback fails too.
  std::string text = error ? error->message : "cannot open the link";
  if (error) g_error_free(error);
  // Without a desktop session GIO may know no handler; xdg-open gets the link as its one argument.
  const gchar* argv[] = {"xdg-open", url.c_str(), nullptr};
  // GLib wants an error pointer that is null on entry, and `error` still points at freed memory.
  GError* spawn_error = nullptr;
  // No shell is involved, so nothing in the link is expanded. Success means that xdg-open was
  // started, not that a page was shown.
  if (g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr,
                    static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                             G_SPAWN_STDERR_TO_DEV_NULL),
                    nullptr, nullptr, nullptr, &spawn_error))
    return {};
  if (spawn_error) g_error_free(spawn_error);
  // The first failure is reported, as GIO's reason says more than a missing xdg-open.
  return std::unexpected(text);
}

std::vector<IdeIntegrationSnippetDto> ide_integration_snippets(const std::string& exe) {
  // Quotes keep a path with spaces, such as /opt/My Tools/app, as one argument. The JetBrains
  // entry goes without them because its program has a field of its own.
  const std::string q = "\"" + exe + "\"";
  return {
      {"vscode", "VS Code", q + " \"$1\" \"$2\"", q + " \"$LOCAL\" \"$REMOTE\" \"$BASE\" \"$MERGED\"",
       "在 VS Code 中配合「Open in External Diff Tool」或终端任务使用，可直接把当前对比文件送入 Paravonix。",
       "Use with VS Code external diff extensions or tasks to open side-by-side or 3-way merges in Paravonix."},
      {"jetbrains", "JetBrains IDEs (IDEA / WebStorm / PyCharm / CLion)", "Program: " + exe + "\nParameters: %1 %2",
       "Program: " + exe + "\nParameters: %1 %2 %3 %4",
       "打开 Settings → Tools → Diff & Merge → External Diff Tools，填入上方程序路径与参数即可替换默认差异/合并器。",
       "Open Settings → Tools → Diff & Merge → External Diff Tools and paste the executable path and parameters."},
      {"tortoisegit", "TortoiseGit", q + " %base %mine", q + " %mine %theirs %base %merged",
       "在 TortoiseGit Settings → Diff Viewer / Merge Tool 选择 External 并粘贴上方命令行。",
       "Select External under TortoiseGit Settings → Diff Viewer / Merge Tool and paste the command line."},
      {"svn", "Subversion (SVN / TortoiseSVN)", "svn diff --diff-cmd " + q, q + " %mine %theirs %base %merged",
       "TortoiseSVN 在 Settings → External Programs → Diff Viewer / Merge Tool 选 External 填入参数；命令行 SVN 使用 "
       "--diff-cmd。",
       "In TortoiseSVN, configure External Programs → Diff Viewer / Merge Tool; CLI SVN accepts --diff-cmd."},
  };
}

void register_app_commands(CommandTable& table) {
  table.add("get_app_info_cmd", CommandMode::inline_mode, {},
            [](AppState& s) -> std::expected<AppInfoDto, std::string> { return app_info(s); });
  table.add("get_cli_launch_args_cmd", CommandMode::inline_mode, {},
            [](AppState& s) -> std::expected<std::optional<CliLaunchArgs>, std::string> {
              auto guard = s.launch_args.write();
              if (!guard) return std::optional<CliLaunchArgs>{};
              // Reading and clearing happen under one lock, so a second call, for instance after
              // the window reloads, gets none.
              return std::exchange(**guard, std::nullopt);
            });
  table.add("drain_pending_open_compares_cmd", CommandMode::inline_mode, {},
            [](AppState& s) -> std::expected<std::vector<CliLaunchArgs>, std::string> {
              return drain_pending_opens(s);
            });
  table.add("open_external_url_cmd", CommandMode::inline_mode, {"url"},
            [](std::string url) -> std::expected<void, std::string> {
              auto checked = check_external_url(url);
              if (!checked) return std::unexpected(std::move(checked.error()));
              return open_url_in_browser(*checked);
            });
  table.add("get_ide_integration_snippets_cmd", CommandMode::inline_mode, {},
            []() -> std::expected<std::vector<IdeIntegrationSnippetDto>, std::string> {
              // Without a known path the snippets still show a usable pattern, with the bare
              // program name in its place.
              const auto exe = exe_path_for_shell();
              return ide_integration_snippets(exe ? *exe : std::string("Paravonix"));
            });
}

}  // namespace paravonix::app
