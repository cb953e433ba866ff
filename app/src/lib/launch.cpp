/*
 * Decides from the argument list what this process should do. triage_launch tries the shell
 * switches first, then a headless run, then a forced Git kind, and last the plain paths. Paths
 * pass through raw_positionals, which drops options, and absolutize_path, which cleans them as
 * text; build_launch_args then assigns sides and a session kind by their number and type. Shell
 * switches use normalize_shell_path instead, which asks the file system. A finished launch is
 * offered to the forward callback, and a desktop starts here if that declines.
 */
#include "lib/launch.hpp"

#include <algorithm>
#include <system_error>

#include "cli/cli_options.hpp"
#include "lib/text_util.hpp"
#include "paravonix/core/file_kind.hpp"
#include "paravonix/core/paths.hpp"

namespace paravonix::app {
namespace fs = std::filesystem;
using paravonix::core::SessionKind;

namespace {
bool is_remote_text(std::string_view p) { return p.starts_with("remote://"); }
}  // namespace

std::vector<std::string> collect_args(int argc, char** argv) {
  std::vector<std::string> out;
  // argc can be 0, and argc - 1 cast to size_t would then be a huge reservation.
  out.reserve(argc > 1 ? static_cast<std::size_t>(argc - 1) : 0);
  for (int i = 1; i < argc; ++i) out.emplace_back(argv[i]);
  return out;
}

// Strips blanks first and quotes second, so quotes behind outer spaces are still found. The result
// is then made absolute and resolved through links where possible.
std::string normalize_shell_path(std::string_view text) {
  std::string_view t = trim_unicode_ws(text);
  while (!t.empty() && t.front() == '"') t.remove_prefix(1);
  while (!t.empty() && t.back() == '"') t.remove_suffix(1);
  fs::path p{std::string(t)};
  if (p.is_relative()) {
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (!ec) p = cwd / p;
  }
  std::error_code ec;
  // canonical fails for a path that does not exist; the joined, unresolved path is kept in that
  // case.
  fs::path canon = fs::canonical(p, ec);
  if (!ec) p = canon;
  return core::display_path(p);
}

// Blank arguments are stepped over, so the result may come from a later index than skip.
std::optional<std::string> next_shell_path(const std::vector<std::string>& args, std::size_t skip) {
  for (std::size_t i = skip; i < args.size(); ++i) {
    if (trim_unicode_ws(args[i]).empty()) continue;
    return normalize_shell_path(args[i]);
  }
  return std::nullopt;
}

// Works on the text alone: links are not resolved and the path need not exist. With cwd "/w",
// "../a/./b" becomes "/a/b". Without a cwd a relative path stays relative.
std::string absolutize_path(std::string_view text, const std::optional<fs::path>& cwd) {
  // A server's path is no local one: joined to the current folder it would name a local file of that spelling.
  if (is_remote_text(text)) return std::string(text);
  fs::path p{std::string(text)};
  if (p.is_relative() && cwd) p = *cwd / p;
  const std::string s = p.string();
  const bool absolute = !s.empty() && s.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t kept_parents = 0;  // leading ".." components that had nothing to remove
  std::size_t start = 0;
  // Runs one step past the end so that the last component is closed like those before a "/".
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i < s.size() && s[i] != '/') continue;
    std::string_view comp(s.data() + start, i - start);
    start = i + 1;
    if (comp.empty() || comp == ".") continue;
    if (comp == "..") {
      // Kept ".." entries must not be popped by a later "..". Without a cwd, "a/../../b" removes
      // "a", keeps the second ".." and gives "../b".
      if (parts.size() > kept_parents) {
        parts.pop_back();
      } else {
        parts.push_back(comp);
        ++kept_parents;
      }
      continue;
    }
    parts.push_back(comp);
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  // Reached when everything cancels out, as in "a/.." without a cwd; an absolute path still has
  // its "/".
  if (out.empty()) out.push_back('.');
  return core::display_path(fs::path(out));
}

namespace {
bool names_existing(const std::string& arg, const std::optional<fs::path>& cwd) {
  fs::path p(arg);
  if (p.is_relative() && cwd) p = *cwd / p;
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as existing. A lookup that
  // fails, for example for lack of permission, counts as not existing.
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// A remote path is not looked at from here: it is taken for a folder when its text names one (a trailing "/", or
// the profile's own folder), and the folder compare, which reads remote roots, opens it.
bool is_remote_folder_text(std::string_view p) {
  if (!is_remote_text(p)) return false;
  const std::string_view rest = p.substr(9);
  const auto slash = rest.find('/');
  return slash == std::string_view::npos || rest.back() == '/';
}

bool is_dir_or_archive(const std::string& p) {
  if (is_remote_text(p)) return is_remote_folder_text(p);
  std::error_code ec;
  // Archives count as folders here, so build_launch_args opens them in the folder sessions.
  return fs::is_directory(p, ec) || core::is_archive_path(p);
}

SessionKind detect_kind(const std::string& left, const std::string& right, const std::optional<std::string>& base) {
  std::optional<fs::path> b;
  if (base) b = fs::path(*base);
  return core::detect_session_kind(left, right, b);
}
}  // namespace

namespace {
// The words --kind takes, as the interface's session kinds; a document is reviewed in the text compare.
std::optional<SessionKind> session_kind_for_word(std::string w) {
  // Lowers ASCII letters and passes bytes from 0x80 up unchanged, so UTF-8 text is not altered.
  std::transform(w.begin(), w.end(), w.begin(),
                 [](unsigned char c) { return c < 0x80 ? static_cast<char>(std::tolower(c)) : static_cast<char>(c); });
  if (w == "text" || w == "txt" || w == "document" || w == "doc" || w == "office" || w == "pdf") return SessionKind::textCompare;
  if (w == "folder" || w == "dir" || w == "directory") return SessionKind::folderCompare;
  if (w == "table" || w == "csv" || w == "excel") return SessionKind::tableCompare;
  if (w == "hex" || w == "binary" || w == "bin") return SessionKind::hexCompare;
  if (w == "picture" || w == "image" || w == "img") return SessionKind::pictureCompare;
  if (w == "git") return SessionKind::gitCompare;
  return std::nullopt;
}

// Short options of the command line that take a value.
bool short_option_with_value(const std::string& a) { return a == "-k" || a == "-r"; }

// The arguments that are not options, as typed.
std::vector<std::string> raw_positionals(const std::vector<std::string>& args, const std::optional<fs::path>& cwd) {
  std::vector<std::string> raw;
  bool rest = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (rest) {
      raw.push_back(a);
      continue;
    }
    if (a == "--") {
      rest = true;
      continue;
    }
    // macOS can add a "-psn_" process serial number when it launches an application; it is no
    // path.
    if (a.starts_with("-psn_")) continue;
    if (a.starts_with("--")) {
      // The options are not known here, so whether the next word is a value is inferred. In
      // "--title Draft a.txt", "Draft" is skipped unless something of that name exists, and
      // "a.txt" stays a path. With "=" the value is already inside the argument.
      if (a.find('=') == std::string::npos && i + 1 < args.size()) {
        const std::string& next = args[i + 1];
        if (!next.starts_with("-") && !names_existing(next, cwd)) ++i;
      }
      continue;
    }
    // Unlike the long options, these take the next word even if a file of that name exists.
    if (short_option_with_value(a)) {
      if (i + 1 < args.size()) ++i;
      continue;
    }
    if (a.starts_with("-")) {
      // A file may really be called "-notes.txt"; it is kept if it exists and otherwise dropped as
      // an option.
      if (names_existing(a, cwd)) raw.push_back(a);
      continue;
    }
    raw.push_back(a);
  }
  return raw;
}
}  // namespace

std::optional<SessionKind> launch_kind_option(const std::vector<std::string>& args) {
  std::optional<SessionKind> kind;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") break;
    // Each occurrence overwrites the last, even with an unknown word: "--kind=hex --kind=foo" ends
    // with no kind.
    if (a.starts_with("--kind=")) kind = session_kind_for_word(a.substr(7));
    else if ((a == "--kind" || a == "-k") && i + 1 < args.size()) kind = session_kind_for_word(args[++i]);
  }
  return kind;
}

std::vector<std::string> gather_launch_paths(const std::vector<std::string>& args, const std::optional<fs::path>& cwd) {
  const std::vector<std::string> raw = raw_positionals(args, cwd);
  std::vector<std::string> out;
  out.reserve(raw.size());
  // A blank argument names nothing; made absolute it would silently become the current folder.
  for (const auto& r : raw)
    if (!trim_unicode_ws(r).empty()) out.push_back(absolutize_path(r, cwd));
  return out;
}

bool is_patch_file_path(std::string_view path) {
  const fs::path p{std::string(path)};
  const std::string ext = p.extension().string();
  // A name ending in a bare dot has the extension ".", and one like ".diff" has none at all, so
  // neither is a patch file.
  if (ext.size() < 2) return false;
  std::string lower = ext.substr(1);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return c < 0x80 ? static_cast<char>(std::tolower(c)) : static_cast<char>(c); });
  return lower == "patch" || lower == "diff";
}

// Position gives the role: left, right, base, output. Paths after the fourth are ignored, and an
// empty list gives no launch.
std::optional<CliLaunchArgs> build_launch_args(const std::vector<std::string>& paths) {
  if (paths.empty()) return std::nullopt;
  CliLaunchArgs a;
  if (paths.size() == 1) {
    const std::string& p = paths[0];
    // A single patch goes to the right side and leaves the left empty, matching the two-path case
    // where the patch is on the right.
    if (is_patch_file_path(p)) {
      a.kind = SessionKind::patchApply;
      a.rightPath = p;
    } else {
      a.leftPath = p;
      // With one file, the same path stands in for both sides, so the kind follows from that file
      // alone.
      a.kind = is_dir_or_archive(p) ? SessionKind::folderCompare : detect_kind(p, p, std::nullopt);
    }
    return a;
  }
  a.leftPath = paths[0];
  a.rightPath = paths[1];
  if (paths.size() >= 3) a.basePath = paths[2];
  if (paths.size() >= 4) a.outputPath = paths[3];
  if (a.basePath) {
    // Both sides must be folders or archives for a folder merge; a mixed pair is left to
    // detect_kind.
    a.kind = is_dir_or_archive(a.leftPath) && is_dir_or_archive(a.rightPath)
                 ? SessionKind::folderMerge
                 : detect_kind(a.leftPath, a.rightPath, a.basePath);
  } else if ((is_remote_text(a.leftPath) || is_remote_text(a.rightPath)) &&
             (is_dir_or_archive(a.leftPath) || is_dir_or_archive(a.rightPath))) {
    // A remote path beside a folder is a remote folder: no other compare of a folder and a server path exists.
    a.kind = SessionKind::folderCompare;
  } else {
    // "a.txt b.patch" applies the patch, but two patch files are handed to detect_kind like other
    // files.
    a.kind = is_patch_file_path(a.rightPath) && !is_patch_file_path(a.leftPath)
                 ? SessionKind::patchApply
                 : detect_kind(a.leftPath, a.rightPath, std::nullopt);
  }
  return a;
}

std::optional<CliLaunchArgs> build_git_launch_args(const std::vector<std::string>& args,
                                                  const std::optional<fs::path>& cwd) {
  // Gives a launch even without any words; both paths are then simply unset and the kind is still
  // Git.
  CliLaunchArgs a;
  a.kind = SessionKind::gitCompare;
  std::vector<std::string> raw;
  for (auto& r : raw_positionals(args, cwd))
    if (!trim_unicode_ws(r).empty()) raw.push_back(r);
  // The second word is a reference expression such as main...feature, not a path.
  if (!raw.empty()) a.leftPath = absolutize_path(trim_unicode_ws(raw[0]), cwd);
  if (raw.size() > 1) a.rightPath = std::string(trim_unicode_ws(raw[1]));
  return a;
}

namespace {
LaunchDecision forward_or_start(const std::optional<CliLaunchArgs>& launch, const TriageEnv& env) {
  // Exits only when the callback reports success; with no launch, no callback or a refusal, this
  // process opens the desktop itself.
  if (launch && env.forward && env.forward(*launch)) return ExitNow{0};
  return StartDesktop{launch};
}
}  // namespace

// The order matters: the shell switches are recognised only as the first argument and are handled
// before the headless check and the general path rules see them.
LaunchDecision triage_launch(const std::vector<std::string>& args, const TriageEnv& env) {
  const auto& h = env.hooks;
  if (!args.empty()) {
    const std::string& first = args[0];
    if (first == "--register-context-menu") {
      const std::string locale = args.size() > 1 ? args[1] : "zh-CN";
      // A missing hook and a failed registration both give exit code 1.
      return ExitNow{h.register_context_menu && h.register_context_menu(locale) ? 0 : 1};
    }
    if (first == "--unregister-context-menu")
      return ExitNow{h.unregister_context_menu && h.unregister_context_menu() ? 0 : 1};
    if (first == "--shell-select-left") {
      if (args.size() < 2) return ExitNow{0};
      if (h.select_left) h.select_left(normalize_shell_path(args[1]));
      return ExitNow{0};
    }
    if (first == "--shell-compare-with-left") {
      if (args.size() < 2) return ExitNow{0};
      const std::string now = normalize_shell_path(args[1]);
      std::vector<std::string> paths;
      // Without a saved left side the clicked path is the only one, and build_launch_args treats
      // it as a single-path launch.
      const auto left = h.read_saved_left_path ? h.read_saved_left_path() : std::nullopt;
      if (left && !left->empty()) paths.push_back(*left);
      paths.push_back(now);
      auto launch = build_launch_args(paths);
      if (!launch) return ExitNow{0};
      return forward_or_start(launch, env);
    }
    if (first == "--shell-compare") {
      std::vector<std::string> paths;
      for (std::size_t i = 1; i < args.size(); ++i)
        if (!trim_unicode_ws(args[i]).empty()) paths.push_back(normalize_shell_path(args[i]));
      // If the switch came with nothing but blank arguments, control falls through to the general
      // triage below.
      if (!paths.empty()) {
        if (paths.size() == 1 && h.collect_shell_batch) {
          auto batch = h.collect_shell_batch(paths[0]);
          // No batch means that another process carries the selection, so this one ends quietly.
          if (!batch) return ExitNow{0};
          paths = std::move(*batch);
        }
        // Tested after batching, so an item that turned out to be part of a larger selection is
        // not remembered. A patch file is not remembered either.
        if (paths.size() == 1 && !is_patch_file_path(paths[0]) && h.remember_left) h.remember_left(paths[0]);
        if (auto launch = build_launch_args(paths)) return forward_or_start(launch, env);
      }
    }
  }
  if (is_headless_invocation(args)) return RunHeadless{};
  const auto forced = launch_kind_option(args);
  // Must precede gather_launch_paths, which would turn the reference "main...feature" in "/w" into
  // the path "/w/main...feature".
  if (forced == SessionKind::gitCompare) return forward_or_start(build_git_launch_args(args, env.cwd), env);
  const auto paths = gather_launch_paths(args, env.cwd);
  // With no paths there is nothing to forward, so a desktop starts even if --kind was given, and
  // that kind is not used.
  if (paths.empty()) return StartDesktop{std::nullopt};
  // Git starts its difftool and mergetool with the paths after "--", then deletes the temporary files and judges
  // the merge when the tool exits: a forwarding start would exit at once, so such a start keeps its own window.
  auto launch = build_launch_args(paths);
  // Replaces the kind only; the sides stay where build_launch_args put them.
  if (launch && forced) launch->kind = *forced;
  if (std::find(args.begin(), args.end(), "--") != args.end()) return StartDesktop{launch};
  return forward_or_start(launch, env);
}

}  // namespace paravonix::app
