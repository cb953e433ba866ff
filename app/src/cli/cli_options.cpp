/*
 * Turns command-line arguments into a CliOptions, passes it to the runner supplied by the caller,
 * and maps the outcome to output text and an exit code. One option table drives the parsing, while
 * a separate, shorter list of names decides whether a command line asks for a run without a
 * window. run_headless_to only appends to two strings and returns a code, so a run can be driven
 * without touching the process streams; run_headless adds the real streams and the exit. Errors
 * are translated line by line and escaped before they reach the terminal.
 */
#include "cli/cli_options.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "cli/cli_locale.hpp"
#include "cli/cli_report.hpp"
#include "lib/text_util.hpp"

namespace paravonix::app {
namespace {

// Decides how the parser obtains a value: a flag leaves the next argument alone, while the other
// kinds take the text after "=" or else consume the next argument.
enum class ValueKind { text, list, flag, uinteger };

// An unused alias slot holds an empty string, which find_option must skip. `apply` may be null
// only for the uinteger kind, because the parser stores that value itself and calls `apply` for
// every other kind.
struct OptionSpec {
  std::string_view name;
  std::array<std::string_view, 2> aliases;
  ValueKind kind;
  void (*apply)(CliOptions&, std::string&&);
};

// A repeated single-value option replaces the earlier value, so the last one given wins.
void set_text(std::optional<std::string>& f, std::string&& v) { f = std::move(v); }
// A repeated list option adds to what is there: "--include a,b --include c" leaves a, b and c.
void append_list(std::vector<std::string>& f, std::string&& v) {
  for (auto& piece : split_comma_list(v)) f.push_back(std::move(piece));
}

// Table order decides the match; "-o" belongs to --report, not --output.
const std::array<OptionSpec, 20> kOptions{{
    {"--report", {"-o", ""}, ValueKind::text, [](CliOptions& o, std::string&& v) { set_text(o.report, std::move(v)); }},
    {"--format", {"", ""}, ValueKind::text, [](CliOptions& o, std::string&& v) { set_text(o.format, std::move(v)); }},
    {"--kind", {"-k", ""}, ValueKind::text, [](CliOptions& o, std::string&& v) { set_text(o.kind, std::move(v)); }},
    {"--rules", {"-r", ""}, ValueKind::list, [](CliOptions& o, std::string&& v) { append_list(o.rules, std::move(v)); }},
    {"--include", {"", ""}, ValueKind::list, [](CliOptions& o, std::string&& v) { append_list(o.include, std::move(v)); }},
    {"--exclude", {"", ""}, ValueKind::list, [](CliOptions& o, std::string&& v) { append_list(o.exclude, std::move(v)); }},
    {"--pdf-password", {"", ""}, ValueKind::text, [](CliOptions& o, std::string&& v) { set_text(o.pdfPassword, std::move(v)); }},
    {"--sync", {"", ""}, ValueKind::text, [](CliOptions& o, std::string&& v) { set_text(o.sync, std::move(v)); }},
    {"--merge", {"", ""}, ValueKind::flag, [](CliOptions& o, std::string&&) { o.merge = true; }},
    {"--conflict-policy", {"", ""}, ValueKind::text, [](CliOptions& o, std::string&& v) { set_text(o.conflictPolicy, std::move(v)); }},
    {"--apply-patch", {"", ""}, ValueKind::flag, [](CliOptions& o, std::string&&) { o.applyPatch = true; }},
    {"--output", {"", ""}, ValueKind::text, [](CliOptions& o, std::string&& v) { set_text(o.output, std::move(v)); }},
    {"--fuzz", {"", ""}, ValueKind::uinteger, nullptr},
    {"--reverse", {"", ""}, ValueKind::flag, [](CliOptions& o, std::string&&) { o.reverse = true; }},
    {"--dry-run", {"", ""}, ValueKind::flag, [](CliOptions& o, std::string&&) { o.dryRun = true; }},
    {"--permanent-delete", {"", ""}, ValueKind::flag, [](CliOptions& o, std::string&&) { o.permanentDelete = true; }},
    {"--quiet", {"-q", ""}, ValueKind::flag, [](CliOptions& o, std::string&&) { o.quiet = true; }},
    {"--exit-code", {"", ""}, ValueKind::flag, [](CliOptions& o, std::string&&) { o.exitCode = true; }},
    {"--help", {"-h", "/?"}, ValueKind::flag, [](CliOptions& o, std::string&&) { o.help = true; }},
    {"--version", {"-V", ""}, ValueKind::flag, [](CliOptions& o, std::string&&) { o.version = true; }},
}};

const OptionSpec* find_option(std::string_view name) {
  for (const auto& spec : kOptions) {
    if (spec.name == name) return &spec;
    // Without the empty check, an empty argument would match the blank alias of the first table
    // entry and be taken for --report instead of a positional.
    for (auto a : spec.aliases)
      if (!a.empty() && a == name) return &spec;
  }
  return nullptr;
}

// Reads a whole decimal number with at most one leading "+": "+3" gives 3, while "", "+", "-1" and
// "3x" give nullopt.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so v * 10 + d cannot wrap. With v = 1844674407370955161, a next
    // digit 5 gives exactly UINT64_MAX and passes; a 6 lowers the limit to 1844674407370955160 and
    // is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// The options that by themselves select a run without a window. Modifiers such as --kind or
// --dry-run are left out, so alone they do not. This list is separate from kOptions: a new option
// or alias that should trigger such a run has to be entered in both.
constexpr std::array<std::string_view, 13> kHeadlessNames{
    "--report", "-o", "--sync", "--merge", "--apply-patch", "--quiet", "-q",
    "--exit-code", "--help", "-h", "/?", "--version", "-V"};

}  // namespace

const std::string& cli_help_text() {
  static const std::string text = [] {
    // The array size must follow the number of lines: too small does not compile, too large prints
    // blank lines at the end.
    constexpr std::array<std::string_view, 38> lines{
        "Paravonix command line",
        "",
        "GUI:",
        "  Paravonix <left> <right> [base] [output]     open a compare (or 3-way merge) window",
        "",
        "Headless Compare (no window, for CI):",
        "  Paravonix --report <out.html|out.patch|out.csv|-> [options] <left> <right>",
        "  Paravonix --exit-code [--quiet] [options] <left> <right>",
        "",
        "Headless Sync / 3-Way Merge / Patch Apply:",
        "  Paravonix --sync <update-lr|update-rl|mirror-lr|mirror-rl|two-way> [--dry-run] <leftDir> <rightDir>",
        "  Paravonix --merge <left> <base> <right> --output <out> [--conflict-policy markers|ours|theirs|fail]",
        "  Paravonix --apply-patch <patchFile> <targetFile> [--output <out>] [--fuzz N] [--reverse] [--dry-run]",
        "",
        "Options:",
        "  --kind <text|document|folder|table|hex|picture|git>   force compare type (default: auto-detect)",
        "  --pdf-password <pwd>    password for decrypting encrypted PDF documents",
        "  --rules <r1,r2,...>     ignore-case, ignore-ws, ignore-ws-change, ignore-leading-ws,",
        "                          ignore-trailing-ws, ignore-blank-lines, ignore-comments,",
        "                          ignore-numbers, strict-eol, patience, unimportant=<regex>,",
        "                          folder criteria: timestamp|binary|crc32|sha256|rules,",
        "                          table: key=<col>[+<col>] (columns counted from 0), tolerance=<n>;",
        "                          picture: tolerance=<0-255>, ignore-alpha",
        "  --include <globs>       folder compare/sync include masks (comma separated)",
        "  --exclude <globs>       folder compare/sync extra exclude masks (comma separated)",
        "  --format <html|patch|csv>  override the report format inferred from the extension",
        "  --dry-run               simulate sync/merge/patch without modifying files on disk",
        "  --permanent-delete      bypass Recycle Bin during --sync/--merge (blocked if enterprise policy locks it)",
        "  --quiet, -q             print nothing (except output written to '-')",
        "  --exit-code             exit 0 = identical/clean, 1 = different/conflicts, 2 = error",
        "  --version, -V           print the version",
        "  --help, -h              show this help",
        "",
        "Examples:",
        "  Paravonix --kind document --report diff.html old.docx new.docx",
        "  Paravonix --kind git --report out.patch <repo> <leftRef>..<rightRef>",
        "  Paravonix --sync update-lr --exclude \"node_modules,target\" src/ dst/",
        "  Paravonix --merge ours.rs base.rs theirs.rs --output merged.rs --conflict-policy fail",
    };
    std::string s;
    for (auto l : lines) {
      s += l;
      s += '\n';
    }
    return s;
  }();
  return text;
}

std::string cli_version_text() { return "Paravonix 1.5.0"; }

// Splits at commas and semicolons, trims each piece and drops empty ones: "a, b;;c" gives a, b, c,
// and an empty value gives an empty list.
std::vector<std::string> split_comma_list(const std::string& value) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // Runs one step past the last character so that the end of the text closes the final piece like
  // a separator would.
  for (std::size_t i = 0; i <= value.size(); ++i) {
    if (i == value.size() || value[i] == ',' || value[i] == ';') {
      auto piece = trim_unicode_ws(std::string_view(value).substr(start, i - start));
      if (!piece.empty()) out.emplace_back(piece);
      start = i + 1;
    }
  }
  return out;
}

// Walks the arguments once, left to right, and stops at the first error. Positionals keep their
// order, since the modes read them by index. Whether the options make sense together is not
// checked here.
std::expected<CliOptions, std::string> parse_cli_options(const std::vector<std::string>& args) {
  CliOptions o;
  bool rest_positional = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (rest_positional) {
      o.positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      rest_positional = true;
      continue;
    }
    std::string_view name = arg;
    std::optional<std::string> inline_value;
    // Only names starting with "--" are split, and at the first "=": "--rules=key=0" gives the
    // value "key=0". "--report=" counts as a value that is empty, not as a missing one.
    if (const auto eq = arg.find('='); eq != std::string::npos && arg.compare(0, 2, "--") == 0) {
      name = std::string_view(arg).substr(0, eq);
      inline_value = arg.substr(eq + 1);
    }
    const OptionSpec* spec = find_option(name);
    if (spec == nullptr) {
      // Only an unknown name with two dashes is an error; a lone "-" or a path that begins with
      // one dash goes on to the positionals.
      if (name.starts_with("--")) return std::unexpected("unknown option '" + std::string(name) + "'");
      // macOS may hand a launched application a process serial number argument of this form; it is
      // no path and is dropped.
      if (arg.starts_with("-psn_")) continue;
      o.positional.push_back(arg);
      continue;
    }
    if (spec->kind == ValueKind::flag) {
      spec->apply(o, {});
      continue;
    }
    std::string value;
    if (inline_value) {
      value = std::move(*inline_value);
    } else if (i + 1 < args.size()) {
      // The next argument is taken whatever it looks like, which is what lets "--output -" work;
      // it also means a "--" in this place is a value and does not end the options.
      value = args[++i];
    } else {
      return std::unexpected("missing value for " + std::string(spec->name));
    }
    // Must come before the `apply` call, as this kind's table entry has a null one. The target
    // field and the error text are fixed to --fuzz, so a second option of this kind would need its
    // own handling.
    if (spec->kind == ValueKind::uinteger) {
      auto n = parse_u64(value);
      if (!n) return std::unexpected("invalid --fuzz '" + value + "'");
      o.fuzz = *n;
    } else {
      spec->apply(o, std::move(value));
    }
  }
  return o;
}

// Appends to `out` and `err` and returns the exit code. Help wins over version, and both return
// before the runner is called. A parse error is printed even when --quiet was among the arguments,
// because no parsed options exist then.
int run_headless_to(const std::vector<std::string>& args, const CliRunner& runner, std::string& out,
                    std::string& err) {
  auto parsed = parse_cli_options(args);
  if (!parsed) {
    // The help text already ends with its final line feed.
    err += "Paravonix: " + parsed.error() + "\n\n" + cli_help_text();
    return kExitError;
  }
  const CliOptions& o = *parsed;
  if (o.help) {
    out += cli_help_text();
    return kExitOk;
  }
  if (o.version) {
    out += cli_version_text() + "\n";
    return kExitOk;
  }
  // An empty std::function would throw when called, so a missing runner is turned into an ordinary
  // error result.
  auto result = runner ? runner(o) : std::expected<CliRunOutcome, std::string>(std::unexpected(
                                         std::string("the command-line runner is not available")));
  // Native texts are shown in the user's language, line by line (a sync lists one failed item a line).
  const auto print_error = [&](std::string_view text) {
    if (o.quiet) return;
    const CliLanguage language = cli_language_from_env();
    // No byte of a name an error quotes acts on the terminal; only a list of items keeps its line feeds.
    const std::string safe = is_cli_item_list(text) ? std::string(text) : cli_terminal_text(text);
    // A view into `safe`, which therefore has to outlive the loop.
    std::string_view rest = safe;
    std::string_view prefix = "Paravonix error: ";
    for (;;) {
      const std::size_t nl = rest.find('\n');
      const std::string_view line = rest.substr(0, nl);
      // A blank line has no non-space character, and the search then returns npos; the min brings
      // that down to the line's length, as substr would throw on it. For "  a: b" the indent is 2
      // and only "a: b" is translated.
      const std::size_t indent = std::min(line.find_first_not_of(' '), line.size());
      err += std::string(prefix) + std::string(line.substr(0, indent)) +
             cli_terminal_text(display_error_text(line.substr(indent), language)) + "\n";
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
      // Only the first line carries the prefix; the item lines below keep just their own indent.
      prefix = "";
    }
  };
  if (!result) {
    print_error(result.error());
    return kExitError;
  }
  if (!o.quiet) {
    // Incomplete outranks identical: a run that did not cover everything is not reported as a
    // match.
    const char* status = result->incomplete ? "incomplete" : result->identical ? "identical" : "different";
    // When the result itself goes to standard output, the status lines move to `err` so that they
    // do not mix with it, and the arrow is omitted.
    const bool to_stdout_report = result->output && *result->output == "-";
    std::string line;
    // The lines are the modes' own, with names quoted there; whatever else reaches them is escaped here.
    for (const auto& d : result->details) line += cli_terminal_text(d) + "\n";
    line += std::string("Paravonix: ") + status + " " + cli_terminal_text(result->summary);
    if (result->output && !to_stdout_report) line += " -> " + cli_name(*result->output);
    line += "\n";
    (to_stdout_report ? err : out) += line;
  }
  // An outcome can carry an error as well; its details and status line are printed first, then the
  // error decides the exit code.
  if (result->error) {
    print_error(*result->error);
    return kExitError;
  }
  // Failed or incomplete runs return kExitDifferent even without --exit-code; a plain difference
  // does so only when that option is set.
  if (result->failed || result->incomplete) return kExitDifferent;
  if (o.exitCode) return result->identical ? kExitOk : kExitDifferent;
  return kExitOk;
}

// Does not return. Both texts are held until the run ends, then written by length, standard output
// first, and flushed before the process exits with the code.
void run_headless(const std::vector<std::string>& args, const CliRunner& runner) {
  std::string out, err;
  const int code = run_headless_to(args, runner, out, err);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  std::fwrite(err.data(), 1, err.size(), stderr);
  std::fflush(stderr);
  std::exit(code);
}

// Looks at names only, cut at "=", so "--report=out.html" counts. The search ends at "--", since
// what follows is positional and a file there may be called "--merge".
bool is_headless_invocation(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    if (arg == "--") break;
    std::string_view name = arg;
    if (const auto eq = name.find('='); eq != std::string_view::npos) name = name.substr(0, eq);
    for (auto h : kHeadlessNames)
      if (h == name) return true;
  }
  return false;
}

}  // namespace paravonix::app
