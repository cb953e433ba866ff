// Patches made by real tools parse as those tools' own readers see them, and our application agrees with
// GNU patch on shifted targets.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "paravonix/diff/patch.hpp"
#include "peer_util.hpp"

namespace pd = paravonix::diff;
namespace fs = std::filesystem;

namespace {

using pvpeer::capture;
using pvpeer::have;
using pvpeer::read_file;
using pvpeer::write_file;

// Runs external tools in a scratch directory and holds the library's patch reader and applier to
// their results. The fixture gives each test an empty directory and a shell helper that works
// inside it, so texts and patches pass to and from the tools as files there. One test builds a
// repository and patches in several styles, then compares section and hunk counts with lsdiff. The
// other makes seeded random edits, applies each patch with both GNU patch and the library,
// compares the outputs and then reverses the patch. Both skip when a tool they need is absent.
class PatchPeers : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at once apart. An id can come round again, so
    // leftovers under the same name are removed before the directory is made.
    dir_ = fs::temp_directory_path() / ("pvx-peer-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Each call starts a new shell, so a cd or export made in one script is gone in the next. The
  // parentheses put the whole script behind the cd, even one that contains ";". The result is the
  // raw std::system status, 0 when the script succeeds.
  int sh(const std::string& script) { return std::system(("cd " + dir_.string() + " && (" + script + ")").c_str()); }
  fs::path dir_;
};

// Builds a repository with edits, a rename, a copy, a mode change, a binary change, a creation, a
// deletion and names that Git quotes.
constexpr const char* kRepoScript = R"SH(
set -e
export GIT_CONFIG_NOSYSTEM=1 HOME="$PWD" GIT_AUTHOR_DATE='2026-01-01T00:00:00Z' GIT_COMMITTER_DATE='2026-01-01T00:00:00Z'
git init -q repo && cd repo
git config user.email t@example.org && git config user.name T
printf 'a\nb\nc\n' > x.txt; printf '1\n2\n' > 'sp ace.txt'; printf 'q\n' > "$(printf '\303\251.txt')"
printf 'bin\000ary' > b.bin; printf 'm\n' > m.sh; printf 'r1\nr2\nr3\nr4\nr5\n' > old.txt; printf 'gone\n' > del.txt
seq 1 60 > long.txt
git add . && git commit -qm init
printf 'a\nB\nc\nd\n' > x.txt; printf '1\n2' > 'sp ace.txt'; printf 'Q\n' > "$(printf '\303\251.txt')"
printf 'bin\001ary' > b.bin; chmod +x m.sh; git mv old.txt new.txt; printf 'n\n' > n.txt; cp x.txt copy.txt
git rm -q del.txt; seq 1 60 | sed -e 's/^5$/five/' -e 's/^40$/forty/' -e '/^55$/d' > long.txt
git add -A && git commit -qm 'Subject line' -m 'Body with
--- not a header'
)SH";

}  // namespace

TEST_F(PatchPeers, RealPatchesParseLikeLsdiffSeesThem) {
  if (!have("git") || !have("lsdiff") || !have("diff")) GTEST_SKIP() << "git, diff or lsdiff not found";
  ASSERT_EQ(sh(kRepoScript), 0);
  // The exports in kRepoScript ended with its shell, so HOME is set again to keep a user's own Git
  // settings out. With core.quotepath on, Git writes the accented name as octal escapes in quotes,
  // which the parser has to decode.
  const std::string git = "cd repo && HOME=\"$PWD\" git -c core.quotepath=true ";
  ASSERT_EQ(sh(git + "diff -M -C --find-copies-harder HEAD~1 HEAD > ../git.diff"), 0);
  ASSERT_EQ(sh(git + "format-patch -q -M --stdout HEAD~1 > ../mail.patch"), 0);
  ASSERT_EQ(sh(git + "diff --binary HEAD~1 HEAD > ../binary.diff"), 0);
  ASSERT_EQ(sh(git + "diff -U0 HEAD~1 HEAD -- long.txt x.txt > ../zero.diff"), 0);
  // diff exits with 1 when its inputs differ, so the group ends in "true"; the steps joined by
  // "&&" before it can still fail the assertion. old/f loses its first line and gains one at the
  // end, so without context the hunks are "-1 +0,0" and "-30,0 +30", which covers empty ranges on
  // both sides.
  ASSERT_EQ(sh("mkdir -p old new && seq 1 30 > old/f && seq 2 31 > new/f && printf 'z\\n' > new/g && "
               "(diff -u old/f new/f > plain.diff; diff -U0 old/f new/f > plainzero.diff; "
               "diff -ruN old new > tree.diff; true)"),
            0);
  // A Subversion-style patch: "Index:" and "====" lines before each section.
  write_file(dir_ / "svn.diff",
             "Index: a.txt\n===================================================================\n--- a.txt\t(revision 1)\n"
             "+++ a.txt\t(working copy)\n@@ -1 +1 @@\n-a\n+b\nIndex: b.txt\n"
             "===================================================================\n--- b.txt\t(revision 1)\n"
             "+++ b.txt\t(working copy)\n@@ -1,2 +1 @@\n-x\n y\n");

  for (const char* name : {"git.diff", "mail.patch", "binary.diff", "zero.diff", "plain.diff", "plainzero.diff",
                           "tree.diff", "svn.diff"}) {
    const std::string text = read_file(dir_ / name);
    const auto parsed = pd::parse_unified_patch(text);
    ASSERT_TRUE(parsed) << name << ": " << pd::display_patch_error(parsed.error());
    // lsdiff lists the sections that carry hunks, with one "Hunk #" line per hunk.
    const std::string listing = capture("lsdiff -n -v " + (dir_ / name).string());
    std::size_t lsFiles = 0, lsHunks = 0;
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);) {
      if (line.find("Hunk #") != std::string::npos) ++lsHunks;
      else if (!line.empty()) ++lsFiles;
    }
    std::size_t files = 0, hunks = 0;
    for (const auto& f : parsed->files) {
      // Adds 1 for a section with hunks and 0 for one without. A pure rename, a mode change or a
      // binary change has none, and counting it would break the match with lsdiff.
      files += !f.hunks.empty();
      hunks += f.hunks.size();
    }
    EXPECT_EQ(files, lsFiles) << name << "\n" << listing;
    EXPECT_EQ(hunks, lsHunks) << name << "\n" << listing;
    // Without this, two empty results would agree and pass.
    EXPECT_GT(hunks, 0u) << name;
  }

  const auto gp = pd::parse_unified_patch(read_file(dir_ / "git.diff")).value();
  // A set makes the check independent of section order. The expected names have no "a/" or "b/"
  // prefix, the quoted name is back to its raw UTF-8 bytes, and the deleted file shows up as
  // /dev/null.
  std::set<std::string> news;
  for (const auto& f : gp.files) news.insert(f.newPath);
  EXPECT_EQ(news, (std::set<std::string>{"b.bin", "copy.txt", "/dev/null", "long.txt", "m.sh", "n.txt", "new.txt",
                                         "sp ace.txt", "x.txt", "\xc3\xa9.txt"}));
  for (const auto& f : gp.files) {
    if (f.newPath == "/dev/null") {
      EXPECT_TRUE(f.isDeletedFile);
      EXPECT_EQ(f.oldPath, "del.txt");
    }
    if (f.newPath == "n.txt") {
      EXPECT_TRUE(f.isNewFile);
    }
    // The file was moved without an edit, so Git writes no "---" and "+++" lines for it, and both
    // names must come from the other header lines.
    if (f.newPath == "new.txt") {
      EXPECT_EQ(f.oldPath, "old.txt");
      EXPECT_TRUE(f.hunks.empty());
    }
    // The second version ends in "2" with no line feed, so the hunk's last line is the added "2"
    // and carries the marker.
    if (f.newPath == "sp ace.txt") {
      EXPECT_TRUE(f.hunks.at(0).lines.back().noNewline);
    }
  }
  const auto mail = pd::parse_unified_patch(read_file(dir_ / "mail.patch")).value();
  // The commit body holds a line starting with "--- ", which must not open a section. format-patch
  // ran without -C, but the copied file still has a section of its own, as a creation, so the
  // counts match.
  EXPECT_EQ(mail.files.size(), gp.files.size());
}

TEST_F(PatchPeers, ShiftedTargetsAgreeWithGnuPatch) {
  if (!have("patch") || !have("diff")) GTEST_SKIP() << "patch or diff not found";
  std::mt19937 rng(4242);
  // Runs on across rounds, so each inserted text is unique and cannot match in a second place.
  int fresh = 0;
  for (int round = 0; round < 40; ++round) {
    const int n = 30 + static_cast<int>(rng() % 50);
    std::vector<std::string> base, changed;
    for (int i = 0; i < n; ++i) base.push_back("line " + std::to_string(i));
    // A few scattered edits, none near either end: GNU patch pins a hunk with short leading or
    // trailing context to that end of the file, which would refuse the shifted target.
    std::vector<bool> touched(n, false);
    for (int i = 0; i < n; ++i) {
      if (i >= 4 && i + 4 < n && rng() % 9 == 0) {
        touched[i] = true;
        const int what = static_cast<int>(rng() % 3);
        if (what == 0) changed.push_back("edit " + std::to_string(fresh++));
        if (what == 1) changed.push_back(base[i]), changed.push_back("added " + std::to_string(fresh++));
        // what == 2 deletes the line
      } else {
        changed.push_back(base[i]);
      }
    }
    auto join = [](const std::vector<std::string>& v) {
      std::string s;
      for (const auto& l : v) s += l + "\n";
      return s;
    };
    // The target gains lines at the top and inside long untouched stretches, shifting later hunks.
    std::vector<std::string> target;
    const int top = static_cast<int>(rng() % 6);
    for (int k = 0; k < top; ++k) target.push_back("top " + std::to_string(k));
    int quiet = 0;
    for (int i = 0; i < n; ++i) {
      // Counts the untouched lines since the last edit or inserted line, this one included.
      quiet = touched[i] ? 0 : quiet + 1;
      target.push_back(base[i]);
      // Eight untouched lines up to here and four after it keep the insertion out of every hunk's
      // context. With edits at 10 and 23, a line may go in after 18: the first hunk's context ends
      // at 13 and the next one's starts at 20. The i + 4 < n test must come first, as it keeps the
      // lookups in range.
      if (quiet >= 8 && i + 4 < n && !touched[i + 1] && !touched[i + 2] && !touched[i + 3] && !touched[i + 4] &&
          rng() % 3 == 0) {
        target.push_back("shift " + std::to_string(i));
        quiet = 0;
      }
    }
    write_file(dir_ / "base", join(base));
    write_file(dir_ / "changed", join(changed));
    write_file(dir_ / "target", join(target));
    sh("diff -u base changed > p.diff; true");
    const std::string patchText = read_file(dir_ / "p.diff");
    // A round may draw no edits at all, and then there is nothing to apply.
    if (patchText.empty()) continue;
    // -f and the empty standard input keep patch from waiting for an answer, and -o leaves the
    // target file as it was.
    ASSERT_EQ(sh("patch -s -f -F2 --no-backup-if-mismatch -o gnu -i p.diff target </dev/null >/dev/null 2>&1"), 0)
        << patchText;
    const std::string gnu = read_file(dir_ / "gnu");
    const auto ours = pd::apply_unified_patch(join(target), patchText, 0, {});
    ASSERT_TRUE(ours);
    EXPECT_TRUE(ours->clean) << patchText;
    EXPECT_EQ(ours->output, gnu) << "round " << round << "\n" << patchText;
    pd::PatchApplyOptions back;
    back.reverse = true;
    // Undoing must give back the shifted target, with its "top" and "shift" lines, and not the
    // base the patch was made from.
    const auto undone = pd::apply_unified_patch(ours->output, patchText, 0, back);
    ASSERT_TRUE(undone);
    EXPECT_TRUE(undone->clean);
    EXPECT_EQ(undone->output, join(target)) << "round " << round;
  }
}
