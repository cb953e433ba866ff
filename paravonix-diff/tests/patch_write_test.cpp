#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "paravonix/diff/patch.hpp"
#include "paravonix/diff/text_diff.hpp"
#include "peer_util.hpp"

namespace pd = paravonix::diff;
namespace fs = std::filesystem;

namespace {

using pvpeer::have;
using pvpeer::read_file;
using pvpeer::write_file;

std::string diff(const std::string& l, const std::string& r, std::uint64_t n = 3) {
  return pd::make_unified_diff("a", "b", l, r, n);
}

// A random text: a few distinct words so that changes repeat and shift, CR LF on some lines, an
// optional missing final line break, sometimes nothing at all.
std::string random_text(std::mt19937& rng) {
  std::uniform_int_distribution<int> lines(0, 14), word(0, 5), pct(0, 99);
  if (pct(rng) < 8) return {};
  std::string s;
  const int n = lines(rng) + 1;
  for (int i = 0; i < n; ++i) {
    s += "w" + std::to_string(word(rng));
    s += pct(rng) < 15 ? "\r\n" : "\n";
  }
  if (pct(rng) < 25) s.pop_back();
  return s;
}

}  // namespace

TEST(PatchWrite, Layout) {
  struct Case {
    std::string left, right;
    std::uint64_t radius;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"", "", 3, ""},
      {"a\nb\n", "a\nb\n", 3, ""},
      {"", "abc", 3, "--- a\n+++ b\n@@ -0,0 +1 @@\n+abc\n\\ No newline at end of file\n"},
      {"x\n", "", 3, "--- a\n+++ b\n@@ -1 +0,0 @@\n-x\n"},
      {"a\nb\nc\n", "a\nB\nc\n", 3, "--- a\n+++ b\n@@ -1,3 +1,3 @@\n a\n-b\n+B\n c\n"},
      {"1\n2\n3\n4\n5\n", "1\n2\n3\n4\nnew\n5\n", 0, "--- a\n+++ b\n@@ -4,0 +5 @@\n+new\n"},
      {"a\r\nb\r\n", "a\r\nb\n", 3, "--- a\n+++ b\n@@ -1,2 +1,2 @@\n a\r\n-b\r\n+b\n"},
      {"a", "a\n", 3, "--- a\n+++ b\n@@ -1 +1 @@\n-a\n\\ No newline at end of file\n+a\n"},
      {"p\rq\n", "p\rQ\n", 3, "--- a\n+++ b\n@@ -1 +1 @@\n-p\rq\n+p\rQ\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(diff(c.left, c.right, c.radius), c.out) << c.left << "|" << c.right;
}

TEST(PatchWrite, HunkGrouping) {
  std::string base;
  for (int i = 1; i <= 20; ++i) base += std::to_string(i) + "\n";
  auto change = [&](std::initializer_list<int> at) {
    std::string s;
    for (int i = 1; i <= 20; ++i) {
      bool hit = false;
      for (int a : at) hit = hit || a == i;
      s += (hit ? "X" : "") + std::to_string(i) + "\n";
    }
    return s;
  };
  auto hunks = [](const std::string& d) {
    std::size_t n = 0;
    for (std::size_t p = d.find("\n@@ "); p != std::string::npos; p = d.find("\n@@ ", p + 1)) ++n;
    return n;
  };
  EXPECT_EQ(hunks(diff(base, change({5, 13}))), 2u);  // 7 unchanged lines between
  EXPECT_EQ(hunks(diff(base, change({5, 12}))), 1u);  // 6
  EXPECT_EQ(hunks(diff(base, change({5, 6}), 0)), 1u);
  EXPECT_EQ(hunks(diff(base, change({5, 7}), 0)), 2u);
  EXPECT_EQ(diff(base, change({1}), 2), "--- a\n+++ b\n@@ -1,3 +1,3 @@\n-1\n+X1\n 2\n 3\n");
  EXPECT_EQ(diff(base, change({20}), 1), "--- a\n+++ b\n@@ -19,2 +19,2 @@\n 19\n-20\n+X20\n");
  // A radius far beyond the texts behaves like one that covers them.
  EXPECT_EQ(diff(base, change({10}), ~0ull), diff(base, change({10}), 100));
}

TEST(PatchWrite, UnsafeLabelsAreQuotedAndReadBack) {
  const std::vector<std::string> labels = {"a/plain name.txt", "a/tab\there", "a/new\nline", "a/q\"uote",
                                           "a/back\\slash", "a/cr\rx", "a/bad\xff.txt", "a/\x01\x1b\x7f\x80 \xc3\xa9"};
  for (const auto& label : labels) {
    const std::string d = pd::make_unified_diff(label, "/dev/null", "x\n", "", 3);
    const auto parsed = pd::parse_unified_patch(d);
    ASSERT_TRUE(parsed) << d;
    ASSERT_EQ(parsed->files.size(), 1u);
    EXPECT_EQ(parsed->files[0].oldPath, label.substr(2));
    EXPECT_TRUE(parsed->files[0].isDeletedFile);
    EXPECT_EQ(std::count(d.begin(), d.end(), '\n'), 4) << d;
  }
  // Every byte but NUL comes back, quoted or not; plain UTF-8 is not quoted.
  for (int c = 1; c < 256; ++c) {
    const std::string name = std::string("a/x") + static_cast<char>(c) + "y";
    const auto parsed = pd::parse_unified_patch(pd::make_unified_diff(name, "/dev/null", "x\n", "", 3));
    ASSERT_TRUE(parsed) << c;
    EXPECT_EQ(parsed->files[0].oldPath, name.substr(2)) << c;
  }
  EXPECT_EQ(pd::patch_header_name("a/\xc3\xa9t\xc3\xa9 x"), "a/\xc3\xa9t\xc3\xa9 x");
  EXPECT_EQ(pd::patch_header_name("a/\xc3\xa9\xff\a\b\v\f\x7f\x1f"), "\"a/\\303\\251\\377\\a\\b\\v\\f\x7f\\037\"");
  // For a terminal the same quoting also takes DEL and C1 controls; a text made elsewhere is escaped in place.
  const std::pair<std::string_view, std::string_view> names[] = {
      {"a b.txt", "a b.txt"},
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
      {"x\r\x1b[2Ky", "\"x\\r\\033[2Ky\""},
      {"del\x7f", "\"del\\177\""},
      {"c1\xc2\x9b", "\"c1\\302\\233\""},
      {"bad\xff", "\"bad\\377\""},
      {"q\"\\", "\"q\\\"\\\\\""},
  };
  for (const auto& [name, shown] : names) EXPECT_EQ(pd::terminal_name(name), shown) << name;
  const std::pair<std::string_view, std::string_view> texts[] = {
      {"plain \xc3\xa9 \"q\" a\\b", "plain \xc3\xa9 \"q\" a\\b"},
      {"l1\nl2\ta\x07\x1b]52;c;x\x07", "l1\\nl2\\ta\\a\\033]52;c;x\\a"},
      {"\x7f\xc2\x9b\xc2\xa0\xff\xe4\xb8", "\\177\\302\\233\xc2\xa0\\377\\344\\270"},
  };
  for (const auto& [text, shown] : texts) EXPECT_EQ(pd::terminal_text(text), shown) << text;
  // A blank in a name is closed by a tab, which GNU patch and git read as the end of the name.
  EXPECT_TRUE(pd::make_unified_diff("a/x y", "b/x y", "1\n", "2\n", 3).starts_with("--- a/x y\t\n+++ b/x y\t\n"));
  EXPECT_TRUE(pd::make_unified_diff("a/xy", "b/xy", "1\n", "2\n", 3).starts_with("--- a/xy\n+++ b/xy\n"));
}

TEST(PatchWrite, RoundTripsThroughOurApplyAndRealTools) {
  const bool peers = have("patch") && have("git");
  const fs::path dir = fs::temp_directory_path() / ("pvx-write-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::mt19937 rng(20261221);
  for (int i = 0; i < 300; ++i) {
    const std::string left = random_text(rng), right = random_text(rng);
    const std::uint64_t radius = i % 2 ? 3 : 0;
    const std::string d = pd::make_unified_diff("a/f", "b/f", left, right, radius);
    if (left == right) {
      EXPECT_EQ(d, "");
      continue;
    }
    const auto ours = pd::apply_unified_patch(left, d, 0, {});
    ASSERT_TRUE(ours) << d;
    EXPECT_TRUE(ours->clean) << d;
    // Our applier normalises line endings; compare modulo that when the texts mix them.
    if (left.find('\r') == std::string::npos && right.find('\r') == std::string::npos) {
      EXPECT_EQ(ours->output, right) << d;
    }
    if (!peers) continue;
    write_file(dir / "f", left);
    write_file(dir / "p.diff", d);
    const std::string cmd = "cd " + dir.string() +
                            " && patch -s -f -p1 --no-backup-if-mismatch -o out -i p.diff f </dev/null >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << d;
    EXPECT_EQ(read_file(dir / "out"), right) << "left:\n" << left << "\npatch:\n" << d;
    EXPECT_EQ(std::system(("cd " + dir.string() + " && git apply --check " + (radius == 0 ? "--unidiff-zero " : "") +
                             "p.diff >/dev/null 2>&1").c_str()), 0) << d;
  }
  fs::remove_all(dir);
  if (!peers) GTEST_SKIP() << "patch or git not found: checked against our own applier only";
}

// Export then apply, forward and in reverse, at context 0, 1 and 3, on texts with and without a final line
// ending: ours and GNU patch both give back the exact texts.
TEST(PatchWrite, ExportApplyRoundTripsBothWaysAtEveryRadius) {
  // The smallest case: the last line removed at context 0 leaves "a" followed by its line ending.
  const std::string tail = pd::make_unified_diff("a/f", "b/f", "a\nb", "a\n", 0);
  EXPECT_EQ(tail, "--- a/f\n+++ b/f\n@@ -2 +1,0 @@\n-b\n\\ No newline at end of file\n");
  auto cut = pd::apply_unified_patch("a\nb", tail, 0, {});
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->output, "a\n");
  EXPECT_TRUE(cut->clean);
  EXPECT_TRUE(cut->endsWithNewline);

  const bool peer = have("patch");
  const fs::path dir = fs::temp_directory_path() / ("pvx-roundtrip-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::mt19937 rng(15);
  std::uniform_int_distribution<int> lines(0, 8), word(0, 3), pct(0, 99);
  auto text = [&] {
    std::string s;
    const int n = lines(rng);
    for (int i = 0; i < n; ++i) s += "w" + std::to_string(word(rng)) + "\n";
    if (!s.empty() && pct(rng) < 40) s.pop_back();
    return s;
  };
  pd::PatchApplyOptions backward;
  backward.reverse = true;
  int checked = 0, peer_runs = 0;
  for (int i = 0; i < 900; ++i) {
    const std::string left = text(), right = text();
    if (left == right) continue;
    for (std::uint64_t radius : {0u, 1u, 3u}) {
      const std::string d = pd::make_unified_diff("a/f", "b/f", left, right, radius);
      auto there = pd::apply_unified_patch(left, d, 0, {});
      ASSERT_TRUE(there) << d;
      EXPECT_TRUE(there->clean && there->output == right) << "left:\n" << left << "\npatch:\n" << d;
      auto back = pd::apply_unified_patch(right, d, 0, backward);
      ASSERT_TRUE(back) << d;
      EXPECT_TRUE(back->clean && back->output == left) << "right:\n" << right << "\npatch:\n" << d;
      ++checked;
      // GNU patch on a sample (it starts a process per run).
      if (!peer || i % 9 != 0) continue;
      ++peer_runs;
      write_file(dir / "l", left);
      write_file(dir / "r", right);
      write_file(dir / "p.diff", d);
      const std::string base = "cd " + dir.string() + " && patch -s -f --no-backup-if-mismatch ";
      ASSERT_EQ(std::system((base + "-o fwd -i p.diff l </dev/null >/dev/null 2>&1").c_str()), 0) << d;
      EXPECT_EQ(read_file(dir / "fwd"), right) << d;
      ASSERT_EQ(std::system((base + "-R -o rev -i p.diff r </dev/null >/dev/null 2>&1").c_str()), 0) << d;
      EXPECT_EQ(read_file(dir / "rev"), left) << d;
    }
  }
  fs::remove_all(dir);
  EXPECT_GT(checked, 2000);
  if (!peer) GTEST_SKIP() << "GNU patch not found: checked against our own applier only";
  EXPECT_GT(peer_runs, 100);
}

// A patch written from the text diff's own ops (options that ignore case, blanks or white space make some pairs
// match although their bytes differ) still rebuilds the right text exactly, through GNU patch too; and when nothing
// is ignored its removed and added lines are exactly the counts beside it.
TEST(PatchWrite, FromTheTextDiffsOpsRebuildsTheRightText) {
  const bool peers = have("patch");
  const fs::path dir = fs::temp_directory_path() / ("pvx-write-ops-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::mt19937 rng(20261227);
  int counted = 0;
  auto vary = [&](std::string s) {
    for (char& c : s)
      if (rng() % 9 == 0 && c == 'w') c = 'W';
    if (rng() % 3 == 0) s.insert(0, "  ");
    return s;
  };
  for (int i = 0; i < 200; ++i) {
    std::string left = random_text(rng), right = vary(random_text(rng));
    // Every fourth pair ignores nothing and has no carriage returns, so its counts can be checked.
    const bool plain = i % 4 == 0;
    if (plain) std::erase(left, '\r'), std::erase(right, '\r');
    pd::TextDiffOptions o;
    o.computeInline = false;
    o.ignoreCase = !plain && i % 3 != 0;
    o.whitespace = !plain && i % 5 < 3 ? pd::WhitespaceMode::ignoreAll : pd::WhitespaceMode::exact;
    o.ignoreBlankLines = !plain && i % 7 < 3;
    o.ignoreLineEndings = !plain && i % 2 == 1;
    std::vector<pd::DiffOp> ops;
    const pd::TextDiffResult r = pd::diff_texts_with_ops(left, right, o, false, ops);
    EXPECT_TRUE(r.rows.empty());
    const std::string d = pd::make_unified_diff_from_ops("a/f", "b/f", left, right, ops, i % 3);
    EXPECT_EQ(d.empty(), left == right) << d;
    if (d.empty()) continue;
    if (plain && !left.empty() && !right.empty() && left.back() == right.back()) {
      ++counted;
      // (A final line feed on one side only is one more, empty line to the text diff, a changed last line here.)
      std::size_t minus = 0, plus = 0;
      std::istringstream in(d);
      for (std::string line; std::getline(in, line);) {
        if (line.starts_with("---") || line.starts_with("+++")) continue;
        minus += line.starts_with("-");
        plus += line.starts_with("+");
      }
      EXPECT_EQ(minus, r.stats.changedLines + r.stats.leftOnlyLines) << d;
      EXPECT_EQ(plus, r.stats.changedLines + r.stats.rightOnlyLines) << d;
    }
    if (!peers) continue;
    write_file(dir / "f", left);
    write_file(dir / "p.diff", d);
    const std::string cmd = "cd " + dir.string() +
                            " && patch -s -f -p1 --no-backup-if-mismatch -o out -i p.diff f </dev/null >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << d;
    EXPECT_EQ(read_file(dir / "out"), right) << "left:\n" << left << "\npatch:\n" << d;
  }
  fs::remove_all(dir);
  EXPECT_GT(counted, 10);
  if (!peers) GTEST_SKIP() << "patch not found: checked against our own counts only";
}

namespace {

// The patch in its plainest form, for the streamed writer to match byte for byte: every line with its line feed,
// a line unchanged only where an equal op pairs equal bytes, then the hunks cut from those marks.
std::string plain_patch(const std::string& left, const std::string& right, const std::vector<pd::DiffOp>& ops,
                        std::size_t n) {
  auto lines = [](const std::string& t) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at < t.size();) {
      const std::size_t lf = t.find('\n', at);
      const std::size_t end = lf == std::string::npos ? t.size() : lf + 1;
      out.push_back(t.substr(at, end - at));
      at = end;
    }
    return out;
  };
  const auto a = lines(left), b = lines(right);
  std::vector<char> la(a.size(), 1), lb(b.size(), 1);
  for (const auto& op : ops)
    if (op.kind == pd::OpKind::equal)
      for (std::size_t k = 0; k < op.leftLen; ++k)
        if (op.leftPos + k < a.size() && op.rightPos + k < b.size() && a[op.leftPos + k] == b[op.rightPos + k])
          la[op.leftPos + k] = lb[op.rightPos + k] = 0;
  // (kind, left start, right start, left count, right count) runs from the marks.
  struct Run { bool eq; std::size_t i, j, p, q; };
  std::vector<Run> runs;
  for (std::size_t i = 0, j = 0; i < a.size() || j < b.size();) {
    const std::size_t si = i, sj = j;
    if (i < a.size() && j < b.size() && !la[i] && !lb[j]) {
      while (i < a.size() && j < b.size() && !la[i] && !lb[j]) ++i, ++j;
      runs.push_back({true, si, sj, i - si, j - sj});
      continue;
    }
    while (i < a.size() && la[i]) ++i;
    while (j < b.size() && lb[j]) ++j;
    runs.push_back({false, si, sj, i - si, j - sj});
  }
  n = std::min(n, a.size() + b.size() + 1);
  if (!runs.empty() && runs.front().eq) {
    Run& e = runs.front();
    const std::size_t keep = std::min(e.p, n);
    e.i += e.p - keep, e.j += e.q - keep, e.p = e.q = keep;
  }
  if (!runs.empty() && runs.back().eq) runs.back().p = runs.back().q = std::min(runs.back().p, n);
  std::vector<std::vector<Run>> groups(1);
  for (const Run& r : runs) {
    if (r.eq && r.p > 2 * n) {
      if (n) groups.back().push_back({true, r.i, r.j, n, n});
      groups.emplace_back();
      if (n) groups.back().push_back({true, r.i + r.p - n, r.j + r.q - n, n, n});
    } else if (r.p || r.q) {
      groups.back().push_back(r);
    }
  }
  auto range = [](std::size_t s, std::size_t len) {
    return len == 1 ? std::to_string(s + 1) : len == 0 ? std::to_string(s) + ",0" : std::to_string(s + 1) + "," + std::to_string(len);
  };
  auto line = [](char c, const std::string& l) {
    return c + l + (l.ends_with('\n') ? "" : "\n\\ No newline at end of file\n");
  };
  std::string out;
  for (const auto& g : groups) {
    if (g.empty() || (g.size() == 1 && g.front().eq)) continue;
    if (out.empty()) out = "--- a/f\n+++ b/f\n";
    out += "@@ -" + range(g.front().i, g.back().i + g.back().p - g.front().i) + " +" +
           range(g.front().j, g.back().j + g.back().q - g.front().j) + " @@\n";
    for (const Run& r : g) {
      for (std::size_t k = 0; k < r.p; ++k) out += line(r.eq ? ' ' : '-', a[r.i + k]);
      if (!r.eq)
        for (std::size_t k = 0; k < r.q; ++k) out += line('+', b[r.j + k]);
    }
  }
  return out;
}

}  // namespace

// The streamed writer, fed the text diff's own split lines and ops, writes the plain form's bytes at every radius,
// whether the diff compared the lines' bytes or folded them under the options.
TEST(PatchWrite, StreamedFromTheLineDiffMatchesThePlainForm) {
  std::mt19937 rng(4927);
  for (int i = 0; i < 600; ++i) {
    std::string left = random_text(rng), right = random_text(rng);
    if (i % 2 == 0) std::erase(left, '\r'), std::erase(right, '\r');
    pd::TextDiffOptions o;
    o.computeInline = false;
    o.whitespace = i % 5 == 1 ? pd::WhitespaceMode::ignoreAll : pd::WhitespaceMode::exact;
    o.ignoreLineEndings = i % 3 != 0;
    o.ignoreBlankLines = i % 7 == 3;
    pd::LineDiff ld;
    pd::diff_texts_with_lines(left, right, o, false, ld);
    const std::size_t radius = i % 4;
    std::string streamed;
    std::size_t pieces = 0;
    pd::write_unified_diff([&](std::string_view s) { streamed += s, ++pieces; }, "a/f", "b/f", ld, radius);
    const std::string want = plain_patch(left, right, ld.ops, radius);
    ASSERT_EQ(streamed, want) << "left:\n" << left << "\nright:\n" << right << "\nexact " << ld.exact;
    EXPECT_EQ(pieces, want.empty() ? 0u : 1u);
    EXPECT_EQ(pd::make_unified_diff_from_ops("a/f", "b/f", left, right, ld.ops, radius), want);
  }
  // A large patch leaves in pieces that join to the same bytes.
  std::string left, right;
  for (int k = 0; k < 60000; ++k) {
    left += "line " + std::to_string(k) + " of a long text\n";
    right += (k % 5 == 0 ? "changed " : "line ") + std::to_string(k) + " of a long text\n";
  }
  pd::LineDiff ld;
  pd::diff_texts_with_lines(left, right, pd::TextDiffOptions{}, false, ld);
  EXPECT_TRUE(ld.exact);
  std::string streamed;
  std::size_t pieces = 0;
  pd::write_unified_diff([&](std::string_view s) { streamed += s, ++pieces; }, "a/f", "b/f", ld, 3);
  EXPECT_GT(pieces, 1u);
  EXPECT_EQ(streamed, plain_patch(left, right, ld.ops, 3));
  EXPECT_EQ(pd::make_unified_diff("a/f", "b/f", left, right, 3), streamed);
}
