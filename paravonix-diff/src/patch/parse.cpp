/*
 * Turns unified diff text, plain or git style, into a list of file patches with their hunks. The
 * text is split into views, and one forward pass opens a file at each header, fills it with hunks
 * and moves it into the result when the next file starts or the input ends. Hunk bodies are
 * consumed by the counts in their header, so their content is never mistaken for a file header.
 * The first error ends the parse and carries a line number counted from 1, or 0 when it concerns
 * the whole text.
 */
#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "paravonix/diff/patch.hpp"
#include "patch/lines.hpp"
#include "patch/messages.hpp"
#include "patch/white_space.hpp"

namespace paravonix::diff {
namespace {

using Lines = std::vector<std::string_view>;

Lines split_patch_lines(std::string_view text) { return patch_detail::split_lines_dropping_cr(text); }

// Tests only the backslash and space, so the wording after them does not matter.
bool is_marker(std::string_view line) { return line.starts_with("\\ "); }

// Decimal digits with one optional leading '+', fitting in 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view s) {
  // from_chars does not accept a leading '+', so it is removed first.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Overflow ends here: 18446744073709551616 is all digits but does not fit, so it gives nullopt.
  if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
  return v;
}

constexpr std::string_view kGitHeaderPrefixes[] = {
    "index ",         "old mode ",        "new mode ",           "new file mode ", "deleted file mode ",
    "similarity index ", "dissimilarity index ", "rename from ", "rename to ",    "copy from ",
    "copy to ",       "Binary files ",
};

// Good for one run(), which moves the result out. The text passed in must outlive the parser,
// because the split lines are views into it.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text), lines_(split_patch_lines(text)) {}

  std::expected<UnifiedPatch, PatchError> run() {
    std::size_t i = 0;
    const std::size_t n = lines_.size();
    while (i < n) {
      const std::string_view line = lines_[i];
      if (line.starts_with("diff --git ")) {
        close_open();
        open_git(line);
        ++i;
      } else if (line.starts_with("--- ") && i + 1 < n && lines_[i + 1].starts_with("+++ ")) {
        // Both lines are needed: a "--- " line without "+++ " after it is not taken as a file
        // header.
        file_headers(line.substr(4), lines_[i + 1].substr(4));
        i += 2;
      } else if (line.starts_with("@@ ")) {
        auto next = hunk(i);
        if (!next) return std::unexpected(std::move(next.error()));
        i = *next;
      } else if (!open_) {
        // No file is open yet, so these lines wait in pending_ until open_file puts them in the
        // next file's header; other leading text is dropped.
        if (line.starts_with("Index: ") || line.starts_with("====")) pending_.emplace_back(line);
        ++i;
      } else {
        if (open_->hunks.empty()) extended_header(line);
        ++i;
      }
    }
    // No header follows the last file, so it has to be closed here.
    close_open();
    if (patch_.files.empty()) return std::unexpected(PatchError{std::string(msg::kNoHeaders), 0});
    return std::move(patch_);
  }

 private:
  void close_open() {
    if (open_) {
      patch_.files.push_back(std::move(*open_));
      open_.reset();
    }
  }

  // emplace destroys any file still open, so callers run close_open first or know that none is
  // open.
  void open_file(std::string oldPath, std::string newPath) {
    open_.emplace();
    open_->oldPath = std::move(oldPath);
    open_->newPath = std::move(newPath);
    open_->header = std::move(pending_);
    pending_.clear();
  }

  void open_git(std::string_view line) {
    // 11 is the length of "diff --git ".
    const std::string_view rest = ws::trim(line.substr(11));
    std::string_view oldPart, newPart;
    // Splitting at " b/" keeps names with spaces whole: "a/x y b/x y" gives "a/x y" and "b/x y".
    // Names without that prefix are split into words instead.
    if (const std::size_t at = rest.find(" b/"); at != std::string_view::npos) {
      oldPart = rest.substr(0, at);
      newPart = rest.substr(at + 1);
    } else {
      ws::Words words(rest);
      words.next(oldPart);
      words.next(newPart);
    }
    open_file(parse_patch_header_path(oldPart, "a/").path, parse_patch_header_path(newPart, "b/").path);
    // open_is_git_without_hunks recognises a git file by this stored line.
    open_->header.emplace_back(line);
  }

  bool open_is_git_without_hunks() const {
    if (!open_ || !open_->hunks.empty()) return false;
    return std::any_of(open_->header.begin(), open_->header.end(),
                       [](const std::string& h) { return h.starts_with("diff --git "); });
  }

  void file_headers(std::string_view oldRaw, std::string_view newRaw) {
    HeaderPath o = parse_patch_header_path(oldRaw, "a/");
    HeaderPath nw = parse_patch_header_path(newRaw, "b/");
    // The "---"/"+++" pair belongs to the git file already open, so it replaces the paths taken
    // from the "diff --git" line. Flags are only ever raised here, which keeps what a "new file
    // mode" or "deleted file mode" line has set.
    if (open_is_git_without_hunks()) {
      open_->oldPath = std::move(o.path);
      open_->newPath = std::move(nw.path);
      if (o.isDevNull) open_->isNewFile = true;
      if (nw.isDevNull) open_->isDeletedFile = true;
      return;
    }
    close_open();
    open_file(std::move(o.path), std::move(nw.path));
    open_->isNewFile = o.isDevNull;
    open_->isDeletedFile = nw.isDevNull;
  }

  void extended_header(std::string_view line) {
    bool keep = line == "GIT binary patch";
    for (std::string_view p : kGitHeaderPrefixes) keep = keep || line.starts_with(p);
    if (!keep) return;
    if (line.starts_with("new file mode ")) open_->isNewFile = true;
    if (line.starts_with("deleted file mode ")) open_->isDeletedFile = true;
    open_->header.emplace_back(line);
  }

  // Parses the hunk whose header is line index h; returns the index of the line after it.
  std::expected<std::size_t, PatchError> hunk(std::size_t h) {
    const std::string_view header = lines_[h];
    const std::uint64_t lineNo = h + 1;
    const std::uint64_t remaining = lines_.size() - h - 1;
    const std::string_view afterAt = header.substr(3);
    // For "@@ -1,3 +1,4 @@ int f()" the search runs on "-1,3 +1,4 @@ int f()" and finds index 9:
    // the ranges lie before it, the section text after it.
    const std::size_t close = afterAt.find(" @@");
    if (close == std::string_view::npos)
      return std::unexpected(PatchError{fmt::format(msg::kMissingClose, header), lineNo});
    ws::Words words(ws::trim(afterAt.substr(0, close)));
    std::string_view oldWord, newWord;
    if (!words.next(oldWord)) return std::unexpected(PatchError{fmt::format(msg::kMissingOld, header), lineNo});
    if (!words.next(newWord)) return std::unexpected(PatchError{fmt::format(msg::kMissingNew, header), lineNo});
    PatchHunk hk;
    hk.section = std::string(ws::trim(afterAt.substr(close + 3)));
    auto oldRange = parse_hunk_range(oldWord, '-', lineNo);
    if (!oldRange) return std::unexpected(std::move(oldRange.error()));
    auto newRange = parse_hunk_range(newWord, '+', lineNo);
    if (!newRange) return std::unexpected(std::move(newRange.error()));
    std::tie(hk.oldStart, hk.oldCount) = *oldRange;
    std::tie(hk.newStart, hk.newCount) = *newRange;
    // Each old or new line needs a patch line of its own, so a larger count can never be met. The
    // counts are compared separately, not summed, because one context line serves both.
    if (hk.oldCount > remaining || hk.newCount > remaining)
      return std::unexpected(
          PatchError{fmt::format(msg::kCountExceeds, hk.oldCount, hk.newCount, remaining), lineNo});
    // The reservation is capped, so a large count in the header does not decide the allocation;
    // the vector still grows as needed.
    hk.lines.reserve(static_cast<std::size_t>(
        std::min<std::uint64_t>({std::max(hk.oldCount, hk.newCount), remaining, 65536})));

    // Lines still owed to each side. With -1,2 +1,3 the body " a", "-b", "+c", "+d" takes old 2,
    // 1, 0 and new 3, 2, 1, 0, and the loop stops after "+d".
    std::uint64_t oldLeft = hk.oldCount, newLeft = hk.newCount;
    std::size_t i = h + 1;
    while (oldLeft > 0 || newLeft > 0) {
      if (i >= lines_.size())
        return std::unexpected(PatchError{fmt::format(msg::kTruncated, oldLeft, newLeft), lines_.size()});
      const std::string_view line = lines_[i];
      const std::uint64_t at = i + 1;
      ++i;
      // A marker describes the line before it, for example the last '-' line ahead of its '+'
      // replacement, and uses up no count.
      if (is_marker(line)) {
        if (!hk.lines.empty()) hk.lines.back().noNewline = true;
        continue;
      }
      // A fully empty line stands for an empty context line whose leading space was lost, but only
      // while both sides still expect lines.
      if (line.empty()) {
        if (oldLeft > 0 && newLeft > 0) {
          hk.lines.push_back(PatchLine{PatchLineKind::context, {}, false});
          --oldLeft;
          --newLeft;
          continue;
        }
        return std::unexpected(PatchError{fmt::format(msg::kUnexpectedLine, line), at});
      }
      const std::string_view body = line.substr(1);
      // The splitter took one CR off the line's end: the byte after the view says whether it did.
      const std::size_t after = static_cast<std::size_t>(line.data() - text_.data()) + line.size();
      // For " a\r\n" the view is " a" and the byte after it is '\r', so crlf is true; for " a\n"
      // that byte is '\n'. The bound covers a last line that ends with the text.
      const bool crlf = after < text_.size() && text_[after] == '\r';
      switch (line.front()) {
        case '-':
          if (oldLeft == 0) return std::unexpected(PatchError{std::string(msg::kRemovedPast), at});
          hk.lines.push_back(PatchLine{PatchLineKind::remove, std::string(body), false, crlf});
          --oldLeft;
          break;
        case '+':
          if (newLeft == 0) return std::unexpected(PatchError{std::string(msg::kAddedPast), at});
          hk.lines.push_back(PatchLine{PatchLineKind::add, std::string(body), false, crlf});
          --newLeft;
          break;
        case ' ':
          if (oldLeft == 0 || newLeft == 0) return std::unexpected(PatchError{std::string(msg::kContextPast), at});
          hk.lines.push_back(PatchLine{PatchLineKind::context, std::string(body), false, crlf});
          --oldLeft;
          --newLeft;
          break;
        default:
          return std::unexpected(PatchError{fmt::format(msg::kUnexpectedLine, line), at});
      }
    }
    // The counts end the loop before a marker that follows the last body line, so it is picked up
    // here; otherwise noNewline would be lost.
    if (i < lines_.size() && is_marker(lines_[i])) {
      if (!hk.lines.empty()) hk.lines.back().noNewline = true;
      ++i;
    }
    // A hunk with no file header before it gets a file with empty paths, and a 0,0 range is then
    // the only sign of a new or deleted file.
    if (!open_) {
      open_file({}, {});
      open_->isNewFile = hk.oldStart == 0 && hk.oldCount == 0;
      open_->isDeletedFile = hk.newStart == 0 && hk.newCount == 0;
    }
    open_->hunks.push_back(std::move(hk));
    return i;
  }

  // Must be the same buffer that lines_ points into, since hunk() subtracts the data pointers.
  std::string_view text_;
  Lines lines_;
  UnifiedPatch patch_;
  // The file being filled; it reaches patch_ only through close_open.
  std::optional<FilePatch> open_;
  std::vector<std::string> pending_;
};

}  // namespace

// Paths, header lines, section and body text are copied into strings along the way.
std::expected<UnifiedPatch, PatchError> parse_unified_patch(std::string_view text) { return Parser(text).run(); }

std::string display_patch_error(const PatchError& e) {
  if (e.line != 0) return fmt::format(msg::kDisplayAtLine, e.line, e.message);
  return fmt::format(msg::kDisplay, e.message);
}

// Gives the bare path from a header: cuts what follows a tab, undoes C-style quoting, then drops
// the prefix once if it is there.
HeaderPath parse_patch_header_path(std::string_view raw, std::string_view prefix) {
  // Diff tools put a timestamp after a tab; a tab within a quoted name is written as \t and is not
  // affected.
  if (const std::size_t tab = raw.find('\t'); tab != std::string_view::npos) raw = raw.substr(0, tab);
  raw = ws::trim(raw);
  std::string text;
  if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
    const std::string_view inner = raw.substr(1, raw.size() - 2);
    text.reserve(inner.size());
    for (std::size_t i = 0; i < inner.size(); ++i) {
      const char c = inner[i];
      if (c != '\\' || i + 1 >= inner.size()) {
        text.push_back(c);
        continue;
      }
      const char e = inner[i + 1];
      // Octal escapes give the name's own bytes back (GNU diff and git write names that are no UTF-8 so); one
      // that would give NUL or exceed a byte stays as written.
      if (e >= '0' && e <= '7') {
        // Reads at most three digits: \303 gives the byte 0xC3. \400 is 256, so it falls through
        // to the default case and is kept as written.
        std::size_t j = i + 1;
        unsigned v = 0;
        while (j < inner.size() && j < i + 4 && inner[j] >= '0' && inner[j] <= '7') v = v * 8 + (inner[j++] - '0');
        if (v != 0 && v <= 0xFF) {
          text.push_back(static_cast<char>(v));
          // The loop's own ++i then lands on the first character after the digits.
          i = j - 1;
          continue;
        }
      }
      switch (e) {
        case '"': text.push_back('"'); break;
        case '\\': text.push_back('\\'); break;
        case 'a': text.push_back('\a'); break;
        case 'b': text.push_back('\b'); break;
        case 'f': text.push_back('\f'); break;
        case 'n': text.push_back('\n'); break;
        case 'r': text.push_back('\r'); break;
        case 't': text.push_back('\t'); break;
        case 'v': text.push_back('\v'); break;
        default: text.push_back('\\'); text.push_back(e); break;
      }
      ++i;
    }
  } else {
    text.assign(raw);
  }
  // Checked before the prefix is removed; both spellings come out as "/dev/null" with the flag
  // set.
  if (text == "/dev/null" || text == "dev/null") return HeaderPath{"/dev/null", true};
  if (text.starts_with(prefix)) text.erase(0, prefix.size());
  return HeaderPath{std::move(text), false};
}

// Returns start and count: "-12,5" gives {12, 5}, and "+7" gives {7, 1} because a missing count
// means one line. "+7," is an error, as the count is present but empty.
std::expected<std::pair<std::uint64_t, std::uint64_t>, PatchError> parse_hunk_range(std::string_view token,
                                                                                   char sign,
                                                                                   std::uint64_t lineNumber) {
  if (token.empty() || token.front() != sign)
    return std::unexpected(PatchError{fmt::format(msg::kBadRangeSign, token, sign), lineNumber});
  const std::string_view rest = token.substr(1);
  const std::size_t comma = rest.find(',');
  const std::string_view startPart = rest.substr(0, comma);
  const auto start = parse_number(startPart);
  if (!start) return std::unexpected(PatchError{fmt::format(msg::kBadLineNumber, startPart), lineNumber});
  if (comma == std::string_view::npos) return std::pair{*start, std::uint64_t{1}};
  const std::string_view countPart = rest.substr(comma + 1);
  const auto count = parse_number(countPart);
  if (!count) return std::unexpected(PatchError{fmt::format(msg::kBadLineCount, countPart), lineNumber});
  return std::pair{*start, *count};
}

// Line splitting breaks only at '\n', so bare CR line ends must become '\n' first. Text without a
// lone CR is handed back unchanged, with its CRLFs intact for the crlf flags. One lone CR makes
// every line end '\n': "a\rb\r\nc" becomes "a\nb\nc".
std::string patch_text_keeping_ends(std::string&& text) {
  bool lone = false;
  for (std::size_t cr = text.find('\r'); cr != std::string::npos && !lone; cr = text.find('\r', cr + 1))
    lone = cr + 1 == text.size() || text[cr + 1] != '\n';
  if (!lone) return std::move(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out.push_back(text[i]);
      continue;
    }
    out.push_back('\n');
    // Skips the LF of a CRLF pair, so that it yields one line end and not two.
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

}  // namespace paravonix::diff
