/*
 * Runs three-way folder merges on real trees: compare_folders_three_way classifies each path
 * against the base and yields a plan, and execute_folder_merge carries that plan out into an
 * output folder. Merged text is checked byte for byte against git merge-file. Other tests feed the
 * second step plans that were altered or built by hand, to reach its refusals, and one swaps an
 * output folder for a link while the merge is writing. The last test checks that the mark for an
 * unread side survives the trip through JSON.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "fs_test_util.hpp"
#include "paravonix/core/process.hpp"
#include "paravonix/fs/folder_merge.hpp"
#include "paravonix/platform/trash.hpp"

namespace pf = paravonix::fs;
namespace core = paravonix::core;
using fst::stdfs::path;

namespace {

// A file that cannot be opened reads as an empty string, so the tests check for absence with
// exists() instead.
std::string slurp(const path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// git merge-file -p on copies of the three files: its output and whether it found conflicts.
std::pair<std::string, bool> git_merge(const fst::Tree& t, const std::string& l, const std::string& b,
                                       const std::string& r) {
  t.file("git/l", l);
  t.file("git/b", b);
  t.file("git/r", r);
  core::ProcessSpec s;
  s.program = "git";
  // git merge-file takes its own version, the base and the other version in that order. With -p it
  // prints the result and leaves the first file as it is.
  s.args = {"merge-file", "-p", (t / "git/l").string(), (t / "git/b").string(), (t / "git/r").string()};
  auto out = core::run_process(s);
  EXPECT_TRUE(out);
  // The exit code is 0 for a clean merge and not 0 when there are conflicts, so it serves as the
  // conflict flag.
  return {out ? out->out : "", out && out->exit_code != 0};
}

struct Merge : ::testing::Test {
  fst::Tree t;
  pf::FolderCompareOptions opts = pf::default_folder_compare_options();
  // Entries are copied into the map, so it does not depend on the plan staying alive or unchanged.
  std::map<std::string, pf::FolderMergeEntry> by_path(const pf::FolderMergePlan& p) {
    std::map<std::string, pf::FolderMergeEntry> m;
    for (const auto& e : p.entries) m[e.relPath] = e;
    return m;
  }
};

}  // namespace

TEST_F(Merge, ClassifiesAndWritesWhatGitMergeFileWrites) {
  const std::string base = "one\ntwo\nthree\nfour\nfive\nsix\nseven\n";
  const std::string left = "ONE\ntwo\nthree\nfour\nfive\nsix\nseven\n";
  const std::string right = "one\ntwo\nthree\nfour\nfive\nsix\nSEVEN\n";
  const std::string crlf_b = "a\r\nb\r\nc\r\nd\r\ne\r\n", crlf_l = "A\r\nb\r\nc\r\nd\r\ne\r\n",
                    crlf_r = "a\r\nb\r\nc\r\nd\r\nE\r\n";
  for (const char* side : {"B", "L", "R"}) {
    const std::string s = side;
    t.file(s + "/same.txt", "same");
    // The left changes line one and the right line seven, far enough apart to merge without a
    // conflict. In clash.txt both sides put a different line at the top, which gives exactly one
    // conflict.
    t.file(s + "/merge.txt", s == "B" ? base : s == "L" ? left : right);
    t.file(s + "/crlf.txt", s == "B" ? crlf_b : s == "L" ? crlf_l : crlf_r);
    t.file(s + "/clash.txt", s == "B" ? base : s == "L" ? "x\n" + base : "y\n" + base);
    t.file(s + "/doc.docx", s == "B" ? "b" : s == "L" ? "l" : "r");
    t.folder(s + "/dir");
  }
  // From here on each path exists on some sides only, or differs on one side only: gone.txt is in
  // the base alone, so both sides deleted it; changed.txt keeps the base text on the right, so the
  // left wins; kind and both.txt have no base to settle the difference.
  t.file("L/left-only.txt", "l");
  t.file("B/gone.txt", "g");
  t.file("L/changed.txt", "new");
  t.file("B/changed.txt", "old");
  t.file("R/changed.txt", "old");
  t.file("L/kind", "file");
  t.folder("R/kind");
  t.file("L/both.txt", "1");
  t.file("R/both.txt", "2");

  // Encodes ASCII text as little-endian UTF-16 behind a byte order mark: "A" becomes the bytes 41
  // 00. It works by adding a zero byte to each character, so the input must be plain ASCII.
  const auto u16 = [](const std::string& ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) out += std::string{c, '\0'};
    return out;
  };
  t.file("B/u16.txt", u16(base));
  t.file("L/u16.txt", u16(left));
  t.file("R/u16.txt", u16(right));
  auto plan = pf::compare_folders_three_way(t / "L", t / "B", t / "R", opts);
  ASSERT_TRUE(plan) << plan.error().message;
  auto m = by_path(*plan);
  using S = pf::FolderMergeStatus;
  using A = pf::FolderMergeAction;
  EXPECT_EQ(m["same.txt"].status, S::unchanged);
  EXPECT_EQ(m["dir"].status, S::unchanged);
  EXPECT_TRUE(m["dir"].isDir);
  EXPECT_EQ(m["merge.txt"].action, A::mergeText);
  EXPECT_EQ(m["merge.txt"].autoMergeable, true);
  EXPECT_EQ(m["crlf.txt"].action, A::mergeText);
  EXPECT_EQ(m["clash.txt"].action, A::unresolved);
  EXPECT_EQ(m["clash.txt"].detail, "1 处文本冲突 / 1 text conflict(s)");
  EXPECT_EQ(m["doc.docx"].isText, false);
  EXPECT_EQ(m["left-only.txt"].status, S::addedLeft);
  EXPECT_EQ(m["gone.txt"].status, S::deletedBoth);
  EXPECT_EQ(m["changed.txt"].status, S::changedLeft);
  EXPECT_EQ(m["kind"].detail, "类型冲突（文件 vs 文件夹）/ Type conflict (file vs folder)");
  EXPECT_FALSE(m["kind"].isDir);
  EXPECT_EQ(m["both.txt"].detail, "两侧新增内容不同 / Added differently on both sides");
  // The seven are merge, crlf, u16, clash, doc.docx, kind and both. The first three are counted as
  // conflicts as well because both sides changed, but their text merges by itself.
  EXPECT_EQ(plan->stats.conflicts, 7u);
  EXPECT_EQ(plan->stats.autoMergeableConflicts, 3u);
  // Folders first at each level.
  EXPECT_EQ(plan->entries.front().relPath, "dir");

  // Git agrees on what merges and what conflicts.
  EXPECT_FALSE(git_merge(t, left, base, right).second);
  EXPECT_TRUE(git_merge(t, "x\n" + base, base, "y\n" + base).second);

  auto rep = pf::execute_folder_merge(*plan, t / "out", true);
  ASSERT_TRUE(rep) << rep.error().message;
  EXPECT_EQ(rep->errors, std::vector<std::string>{});
  EXPECT_EQ(slurp(t / "out/merge.txt"), git_merge(t, left, base, right).first);
  EXPECT_EQ(slurp(t / "out/crlf.txt"), git_merge(t, crlf_l, crlf_b, crlf_r).first);
  // git takes UTF-16 for binary: its merge of the same text, re-encoded with the left side's BOM.
  EXPECT_EQ(slurp(t / "out/u16.txt"), u16(git_merge(t, left, base, right).first));
  EXPECT_EQ(slurp(t / "out/changed.txt"), "new");
  EXPECT_EQ(slurp(t / "out/same.txt"), "same");
  // Paths left unresolved get no file in the output at all, rather than one side's version or text
  // with conflict markers; gone.txt is absent because both sides deleted it.
  EXPECT_FALSE(fst::stdfs::exists(t / "out/clash.txt"));
  EXPECT_FALSE(fst::stdfs::exists(t / "out/both.txt"));
  EXPECT_FALSE(fst::stdfs::exists(t / "out/gone.txt"));
  EXPECT_EQ(rep->autoMergedFiles, 3u);
  // The 7 conflicts less the 3 merged ones: clash, doc.docx, kind and both.
  EXPECT_EQ(rep->conflicts.size(), 4u);
}

TEST_F(Merge, LegacyEncodingThatCannotHoldTheMergeWritesNothing) {
  // windows-1252 on the left; the right adds a character that encoding lacks.
  const std::string base = "caf\xe9\nline2\nline3\nline4\n";
  // The left edits the first line and the right the last one, so the changes do not collide; what
  // fails is storing the merged text in the left side's encoding.
  t.file("B/t.txt", base);
  t.file("L/t.txt", "CAF\xc9\nline2\nline3\nline4\n");
  t.file("R/t.txt", "caf\xe9\nline2\nline3\n\xe2\x82\xac\xe4\xb8\xad\n");
  auto plan = pf::compare_folders_three_way(t / "L", t / "B", t / "R", opts);
  ASSERT_TRUE(plan);
  // Force the text merge whatever the guessed encodings gave the trial.
  for (auto& e : plan->entries) e.action = pf::FolderMergeAction::mergeText;
  auto rep = pf::execute_folder_merge(*plan, t / "out", false);
  ASSERT_TRUE(rep);
  // The failure is reported as a conflict for this one path, and the run as a whole still
  // succeeds.
  ASSERT_EQ(rep->conflicts.size(), 1u);
  EXPECT_TRUE(rep->conflicts[0].reason.starts_with("合并结果无法用 ")) << rep->conflicts[0].reason;
  EXPECT_FALSE(fst::stdfs::exists(t / "out/t.txt"));
}

TEST_F(Merge, OutputAndEntryRefusals) {
  t.folder("L");
  t.folder("B");
  t.folder("R");
  // The plan is built by hand with roots and no entries, so the first two calls can fail on the
  // output path alone.
  pf::FolderMergePlan plan;
  plan.leftRoot = (t / "L").string();
  plan.baseRoot = (t / "B").string();
  plan.rightRoot = (t / "R").string();
  t.file("afile", "x");
  auto r = pf::execute_folder_merge(plan, t / "afile", false);
  ASSERT_FALSE(r);
  EXPECT_EQ(core::display_core_error(r.error()),
            "输入参数无效: 输出路径已存在且不是文件夹 / Output path is not a directory: " + (t / "afile").string());
  // Nothing exists at this path; the archive name by itself is enough for the output to be
  // refused.
  r = pf::execute_folder_merge(plan, t / "out.zip", false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, core::CoreErrorKind::PermissionDenied);

  // The two entries fail at different points: "../x" is refused as a path before any side is
  // looked at, while n.txt is a valid path with no left file to take. Each adds one error, in plan
  // order, and the call still succeeds.
  pf::FolderMergeEntry up;
  up.relPath = "../x";
  up.action = pf::FolderMergeAction::takeLeft;
  pf::FolderMergeEntry noleft;
  noleft.relPath = "n.txt";
  noleft.action = pf::FolderMergeAction::takeLeft;
  plan.entries = {up, noleft};
  r = pf::execute_folder_merge(plan, t / "out", false);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->errors, (std::vector<std::string>{"非法路径 ../x: 权限受限: 非法的相对路径 / Invalid relative path: ../x",
                                                 "采用左侧失败（左侧缺失）: n.txt"}));
}

// Another program flips an output sub-folder between a real folder and a link to outside while the merge writes
// into it: every write lands beneath the output root or is refused, and nothing appears outside.
TEST_F(Merge, FolderSwappedForALinkMidRunWritesNothingOutside) {
  const std::string base = "one\ntwo\nthree\nfour\nfive\nsix\n";
  constexpr int kFiles = 150;
  for (int i = 0; i < kFiles; ++i) {
    const std::string rel = "s/f" + std::to_string(i) + ".txt";
    t.file("B/" + rel, base);
    // Dropping 4 characters removes "one\n" at the front here, and "six\n" at the end for the
    // right side below.
    t.file("L/" + rel, "ONE\n" + base.substr(4));  // both sides change: a text merge
    // Of the 150 files, 50 keep the base text on the right and are plain copies of the left; the
    // other 100 are text merges. Both ways of writing are thus exposed to the swap, and both give
    // a file that begins with "ONE\n".
    t.file("R/" + rel, i % 3 == 0 ? base : base.substr(0, base.size() - 4) + "SIX\n");  // every third: take left
  }
  auto plan = pf::compare_folders_three_way(t / "L", t / "B", t / "R", opts);
  ASSERT_TRUE(plan);
  const path out = t / "out", outside = t.folder("outside");
  // The folder must exist before the thread starts, so that its first rename has something to
  // move.
  t.folder("out/s");
  std::atomic<bool> done{false};
  std::thread flipper([&] {
    // Each step may fail when the merge touches the same names at that moment. The error code
    // overloads keep such a failure from throwing, which would end the process from inside the
    // thread.
    std::error_code ec;
    while (!done.load()) {
      fst::stdfs::rename(out / "s", out / "s-real", ec);
      fst::stdfs::create_directory_symlink(outside, out / "s", ec);
      // Removes the link itself and leaves the folder it points to alone.
      fst::stdfs::remove(out / "s", ec);
      fst::stdfs::rename(out / "s-real", out / "s", ec);
    }
  });
  auto rep = pf::execute_folder_merge(*plan, out, false);
  // The thread has to be stopped and joined before the first ASSERT, since an early return with it
  // still running would terminate the program.
  done.store(true);
  flipper.join();
  ASSERT_TRUE(rep);
  EXPECT_TRUE(fst::stdfs::is_empty(outside));
  // How many writes succeed depends on timing, so the test only asks that the run reported
  // something, written or refused.
  EXPECT_GT(rep->writtenFiles + rep->errors.size(), 0u);
  // What was written is whole, wherever beneath the root the flips left it.
  std::size_t found = 0;
  // Looks through the whole output, because files may have ended up in s, in s-real or in a folder
  // made again by the merge.
  for (const auto& e : fst::stdfs::recursive_directory_iterator(out)) {
    if (!e.is_regular_file()) continue;
    ++found;
    EXPECT_TRUE(slurp(e.path()).starts_with("ONE\n")) << e.path();
  }
  // Each file counted as written must be found beneath the root, and no file may be there that was
  // not counted.
  EXPECT_EQ(found, rep->writtenFiles);
}

// What a side could not read is marked in the plan the window gets, so that it counts those rows by this fact;
// an entry that was read carries no such key, and a plan sent back keeps the mark.
TEST(MergePlan, UnreadSideIsMarkedInTheJson) {
  pf::SideEntry locked;
  locked.relPath = "src";
  locked.fullPath = "/l/src";
  locked.isDir = true;
  locked.error = "无法读取目录 / Cannot read folder: /l/src: Permission denied";
  // Copied from the locked side and then cleared of its error, this one serves as both base and
  // right, so the read failure is the only thing that sets the left apart.
  pf::SideEntry base = locked;
  base.fullPath = "/b/src";
  base.error.reset();
  const pf::FolderCompareOptions o;
  const auto e = pf::classify_three_way_entry("src", &locked, &base, &base, o);
  // Base and right agree, yet the entry may not be settled from them: with the left unread, it is
  // not known what that side holds.
  EXPECT_EQ(e.action, pf::FolderMergeAction::unresolved);
  const std::string text = core::json::to_json(e);
  EXPECT_NE(text.find(R"("unreadable":true)"), std::string::npos) << text;
  // With all three sides readable the key must be absent from the text, not merely false.
  const auto read = pf::classify_three_way_entry("src", &base, &base, &base, o);
  EXPECT_EQ(core::json::to_json(read).find("unreadable"), std::string::npos);
  auto back = core::json::from_json_text<pf::FolderMergeEntry>(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->unreadable, std::optional<bool>(true));
}
