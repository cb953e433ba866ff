// The Git operations against git itself on repositories built here.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "paravonix/core/json.hpp"
#include "paravonix/git/git_ops.hpp"
#include "git_patch.hpp"

using namespace paravonix;
using namespace paravonix::git;
namespace fs = std::filesystem;

namespace {

// Runs the git operations on real repositories, built with the git command line, and compares the
// results with expected values or with what git itself prints. A test creates a Repo, shapes its
// history and files through sh and write, calls the operation under test, and looks at the
// returned value or at the repository afterwards. Parsers, the date formatter and the HTML page
// are also fed literal input. The machine needs bash, git, tar and patch, and the scripts depend
// on their exit codes, since sh reports a failed script as a test failure.
std::string quote(const std::string& s) {
  std::string q = "'";
  // A single quote cannot be escaped inside single quotes, so the string is closed, an escaped
  // quote added and the string reopened: it's becomes 'it'\''s'.
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// A throw-away repository; sh() runs a bash script inside it and returns its standard output.
struct Repo {
  fs::path root;
  explicit Repo(const std::string& tag = "r") {
    static int n = 0;
    // The process id separates test programs running side by side, and the counter separates
    // repositories within one of them.
    root = fs::temp_directory_path() / ("pv-gitops-" + std::to_string(::getpid()) + "-" + tag + std::to_string(n++));
    // A crashed run with the same process id may have left this folder behind.
    fs::remove_all(root);
    fs::create_directories(root);
    // Naming the branch keeps the tests independent of the default that git would choose.
    sh("git init -q -b main");
  }
  ~Repo() { fs::remove_all(root); }
  std::string sh(const std::string& script) const {
    // HOME and GIT_CONFIG_NOSYSTEM keep the user's and the machine's git settings away from the
    // scripts. They are exported in the child shell, so the operations under test do not see them.
    // The parentheses put the whole script behind the cd, even one that contains "||" or ";".
    std::string cmd = "cd " + quote(root.string()) +
                      " && export GIT_AUTHOR_NAME='Ann Author' GIT_AUTHOR_EMAIL=a@example.com "
                      "GIT_COMMITTER_NAME='Ann Author' GIT_COMMITTER_EMAIL=a@example.com GIT_CONFIG_NOSYSTEM=1 "
                      "HOME=" + quote(root.string()) + " && (" + script + ")";
    // popen passes its text to sh, so the complete command is quoted once more to reach bash as
    // one argument.
    FILE* p = ::popen(("bash -c " + quote(cmd)).c_str(), "r");
    std::string out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    int rc = ::pclose(p);
    // Only an expectation, so a failed script marks the test as failed but still returns its
    // output and lets the test go on.
    EXPECT_EQ(rc, 0) << script << "\n" << out;
    return out;
  }
  void write(const std::string& rel, const std::string& bytes) const {
    fs::create_directories((root / rel).parent_path());
    // Binary mode keeps CR LF and NUL bytes as given. The temporary stream closes at the end of
    // the statement, so the bytes are on disk before the next git call.
    std::ofstream(root / rel, std::ios::binary) << bytes;
  }
  std::string s() const { return root.string(); }
};

// A piece is added when its NUL is met, so "a\0b\0" gives a and b with no empty piece at the end,
// and text after the last NUL is dropped.
std::vector<std::string> nul_split(const std::string& s) {
  std::vector<std::string> v;
  std::string cur;
  for (char c : s) {
    if (c == '\0') {
      v.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  return v;
}

// Joins both parts so that a single comparison covers the kind and the message.
std::string kind_and_message(const CoreError& e) { return std::string(core_error_label(e.kind)) + "|" + e.message; }

}  // namespace

TEST(GitChecks, ReferencesAndPaths) {
  struct Case {
    std::string ref;
    std::string want;  // trimmed value, or the error message
  } refs[] = {
      {"  HEAD ", "HEAD"},
      {"WORKING_TREE", "WORKING_TREE"},
      {"working_tree", "working_tree"},
      {"main~2", "main~2"},
      {"", "Git 引用不能为空 / Git ref cannot be empty"},
      {"-n", "非法的 Git 引用（不能以 '-' 开头）/ Invalid Git ref: -n"},
      {"--output=/tmp/x", "非法的 Git 引用（不能以 '-' 开头）/ Invalid Git ref: --output=/tmp/x"},
      {"a..b", "非法的 Git 引用 / Invalid Git ref: a..b"},
      {"a::b", "非法的 Git 引用 / Invalid Git ref: a::b"},
      {"a b", "非法的 Git 引用 / Invalid Git ref: a b"},
      {"a\tb", "非法的 Git 引用 / Invalid Git ref: a\tb"},
      {"a\x7f" "b", "非法的 Git 引用 / Invalid Git ref: a\x7f" "b"},
      {"a\u3000b", "非法的 Git 引用 / Invalid Git ref: a\u3000b"},
  };
  for (const auto& c : refs) {
    auto r = validate_git_ref(c.ref);
    // Value and message share one column, so an accepted reference that should have been refused
    // fails too, because its text is not the expected message. The lower-case "working_tree" row
    // shows that the virtual names are case-sensitive.
    EXPECT_EQ(r ? *r : r.error().message, c.want) << c.ref;
  }
  // Expected errors carry their kind before the bar. The rows mark the borders of the rules: "."
  // is fine inside a path but not at its start, and .git is refused in any case of letters as a
  // whole component, while .gitignore and a.git pass.
  struct PathCase {
    std::string rel;
    std::string want;
  } paths[] = {
      {"src\\main.c", "src/main.c"},
      {"a/./b", "a/./b"},
      {".gitignore", ".gitignore"},
      {"a.git/b", "a.git/b"},
      {"  ", "InvalidInput|文件路径不能为空 / Relative path cannot be empty"},
      {"a\nb", "InvalidInput|文件路径包含非法控制字符 / Path contains illegal control characters"},
      {"/etc/passwd", "PermissionDenied|拒绝绝对路径 / Absolute path rejected: /etc/passwd"},
      {"C:\\x", "PermissionDenied|拒绝绝对路径 / Absolute path rejected: C:\\x"},
      {"\\\\srv\\share\\x", "PermissionDenied|拒绝绝对路径 / Absolute path rejected: \\\\srv\\share\\x"},
      {"..\\x", "PermissionDenied|拒绝非法路径组件 / Unsafe path component rejected: ..\\x"},
      {"a/../b", "PermissionDenied|拒绝非法路径组件 / Unsafe path component rejected: a/../b"},
      {"./a", "PermissionDenied|拒绝非法路径组件 / Unsafe path component rejected: ./a"},
      {".git/config", "PermissionDenied|拒绝访问 Git 内部路径 / Protected Git internal path rejected: .git/config"},
      {"sub\\.GIT\\HEAD", "PermissionDenied|拒绝访问 Git 内部路径 / Protected Git internal path rejected: sub/.GIT/HEAD"},
      {"x/.Git", "PermissionDenied|拒绝访问 Git 内部路径 / Protected Git internal path rejected: x/.Git"},
  };
  for (const auto& c : paths) {
    auto r = validate_repo_relative_path(c.rel);
    // The table expects two error kinds, so whatever is not InvalidInput is labelled
    // PermissionDenied here.
    if (r) EXPECT_EQ(*r, c.want) << c.rel;
    else EXPECT_EQ(std::string(r.error().kind == core::CoreErrorKind::InvalidInput ? "InvalidInput" : "PermissionDenied") +
                       "|" + r.error().message,
                   c.want)
        << c.rel;
  }
}

TEST(GitChecks, RepositoryRootAndWorkingTreeWalk) {
  Repo r;
  r.write("sub/f.txt", "x\n");
  auto top = open_git_repository(r.root);
  ASSERT_TRUE(top) << top.error().message;
  // git reports the top folder with links resolved, and the temporary folder may itself be reached
  // through a link.
  EXPECT_EQ(*top, fs::canonical(r.root).string());
  // A file works as the starting point as well as a folder.
  EXPECT_EQ(open_git_repository(r.root / "sub" / "f.txt").value(), *top);
  auto missing = open_git_repository(r.root / "nope");
  EXPECT_EQ(missing.error().kind, core::CoreErrorKind::NotFound);
  // The root folder exists but is expected to lie in no repository, so this reaches git's own
  // refusal, unlike the missing path above.
  auto outside = open_git_repository("/");
  ASSERT_FALSE(outside);
  EXPECT_TRUE(outside.error().message.starts_with("不是有效的 Git 仓库 / Not a Git repository: fatal:")) << outside.error().message;
  // A link inside the repository is refused even when its target is inside too; a missing last piece is fine.
  fs::create_directory_symlink(r.root / "sub", r.root / "link");
  EXPECT_EQ(resolve_inside_repository(*top, "link/f.txt").error().message,
            "拒绝跟随仓库外或符号链接路径 / Symlink or reparse point rejected: link/f.txt");
  EXPECT_TRUE(resolve_inside_repository(*top, "sub/new.txt"));
  EXPECT_EQ(validate_single_file_path(*top, "sub").error().message,
            "只能暂存 / 取消暂存单个文件 / Only single files can be staged or unstaged: sub");
  // A path that is not on disk is accepted, since a deleted file must still be nameable for
  // staging.
  EXPECT_EQ(validate_single_file_path(*top, "gone.txt").value(), "gone.txt");
  // After a bare init there is no commit, and the answer is a plain false, not an error.
  EXPECT_FALSE(git_has_head(*top).value());
}

// Refused arguments change nothing: no file outside, the index as it was.
TEST(GitChecks, SafetyTableLeavesEverythingAlone) {
  Repo r;
  r.write("a.txt", "one\n");
  // via is a link to a folder inside the repository, so via/t.txt tests the link rule apart from
  // the rule about leaving the repository.
  r.sh("git add a.txt && git commit -q -m one && mkdir -p real && ln -s real via && echo t > real/t.txt");
  // git would create this file if the reference reached it as an --output option.
  const fs::path trap = r.root / "trap-output";
  // --debug adds the stored time stamps and sizes to the listing, so an entry rewritten with the
  // same content still changes the sum.
  const std::string index_before = r.sh("git ls-files -s --debug | md5sum");
  for (std::string ref : std::vector<std::string>{"--output=" + trap.string(), "-n", "a..b"}) {
    // The bad reference is the left side here and the right side in the next call, so both
    // positions are covered.
    EXPECT_FALSE(compare_git_refs(r.root, ref, "HEAD"));
    EXPECT_FALSE(export_git_diff_patch(r.root, "HEAD", ref));
    EXPECT_FALSE(checkout_git_file(r.root, ref, "a.txt"));
    EXPECT_FALSE(get_git_file_blame(r.root, ref, "a.txt"));
  }
  // The last path looks like an option, but it also contains "..", and staging refuses it.
  for (std::string rel : {"../x", "/etc/passwd", "sub/.GIT/HEAD", "via/t.txt", "--output=x/../../y"}) {
    auto st = stage_git_file(r.root, rel);
    if (rel == "via/t.txt") {
      // git itself refuses a path beyond a symbolic link; nothing is staged either way.
      (void)st;
    } else {
      EXPECT_FALSE(st) << rel;
    }
    EXPECT_FALSE(checkout_git_file(r.root, "HEAD", rel)) << rel;
    EXPECT_FALSE(read_git_file_at_ref(r.s(), "WORKING_TREE", rel)) << rel;
    EXPECT_FALSE(read_git_conflict_stages(r.root, rel)) << rel;
  }
  // The exact text shows that the path check refused it before git had a say.
  EXPECT_EQ(checkout_git_file(r.root, "HEAD", "via/t.txt").error().message,
            "拒绝跟随仓库外或符号链接路径 / Symlink or reparse point rejected: via/t.txt");
  // The surrounding spaces must be trimmed before the name is compared, or the virtual reference
  // would pass for an ordinary one.
  EXPECT_EQ(checkout_git_file(r.root, " WORKING_TREE ", "a.txt").error().message,
            "不能从工作区自身检出文件 / Cannot checkout file from WORKING_TREE");
  EXPECT_FALSE(fs::exists(trap));
  EXPECT_EQ(r.sh("git ls-files -s --debug | md5sum"), index_before);
}

TEST(GitStatus, ParsesAndStagesLikeGit) {
  Repo r;
  r.write("a.txt", "a\n");
  r.write("m.txt", "m\n");
  // m.txt ends up with three versions: "m" committed, "m 2" staged and "m 2 3" on disk, which
  // makes it staged and unstaged at once. a.txt becomes b.txt as a staged rename.
  r.sh("git add . && git commit -q -m base && git mv a.txt b.txt && echo 2 >> m.txt && git add m.txt && echo 3 >> m.txt");
  // A file deep in a new folder has to be listed itself, not summed up as the folder.
  r.write("new/deep/u.txt", "u\n");
  r.write("é ü.txt", "n\n");
  auto st = get_git_status_entries(r.root);
  ASSERT_TRUE(st) << st.error().message;
  std::map<std::string, GitStatusEntry> by;
  for (auto& e : *st) by[e.path] = e;
  // The count comes from the list, because by[...] below would quietly add an entry for a path
  // that is missing.
  ASSERT_EQ(st->size(), 4u);
  EXPECT_EQ(by["b.txt"].oldPath, "a.txt");
  EXPECT_EQ(by["b.txt"].indexStatus, "R");
  EXPECT_TRUE(by["b.txt"].isStaged);
  EXPECT_TRUE(by["m.txt"].isStaged && by["m.txt"].hasUnstaged);
  EXPECT_TRUE(by["new/deep/u.txt"].isUntracked);
  EXPECT_TRUE(by.contains("é ü.txt"));

  ASSERT_TRUE(stage_git_file(r.root, "é ü.txt"));
  // Without -z git quotes bytes outside ASCII in octal: é is C3 A9 and prints as \303\251.
  EXPECT_EQ(r.sh("git status --porcelain=v1 -- 'é ü.txt'"), "A  \"\\303\\251 \\303\\274.txt\"\n");
  ASSERT_TRUE(unstage_git_file(r.root, "é ü.txt"));
  EXPECT_EQ(r.sh("git status --porcelain=v1 -- 'é ü.txt'"), "?? \"\\303\\251 \\303\\274.txt\"\n");
  // A wildcard path is literal.
  r.write("[ab].txt", "w\n");
  ASSERT_TRUE(stage_git_file(r.root, "[ab].txt"));
  // Read as a pattern, [ab].txt would match b.txt and miss the new file. b.txt is listed because
  // its rename was staged at the start, and a.txt is absent because git shows it as the old half
  // of that rename.
  EXPECT_EQ(r.sh("git diff --cached --name-only -- '[ab].txt' b.txt | sort"), "[ab].txt\nb.txt\n");
  // Checkout from the index drops the unstaged change; from a commit that lacks the file, git's error.
  ASSERT_TRUE(checkout_git_file(r.root, "INDEX", "m.txt"));
  // The line "2" stays because it was staged, while the "3" that existed only on disk is gone.
  EXPECT_EQ(r.sh("cat m.txt"), "m\n2\n");
  // HEAD still knows the file as a.txt, so git finds no b.txt there.
  auto bad = checkout_git_file(r.root, "HEAD", "b.txt");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with("检出文件失败 (HEAD -> b.txt): error: pathspec")) << bad.error().message;

  // Unstaging cannot restore an entry from HEAD when there is no commit, so this repository takes
  // a separate route.
  Repo empty("e");
  empty.write("x.txt", "x\n");
  ASSERT_TRUE(unstage_git_file(empty.root, "x.txt"));  // nothing staged, no commit: still fine
  ASSERT_TRUE(stage_git_file(empty.root, "x.txt"));
  ASSERT_TRUE(unstage_git_file(empty.root, "x.txt"));
  // Unstaging removes the index entry and leaves the file on disk.
  EXPECT_EQ(empty.sh("git status --porcelain"), "?? x.txt\n");
}

TEST(GitStatus, ConflictsAndStages) {
  Repo r;
  r.write("c.txt", "base\n");
  // c.txt changes on both branches and so has three stages. both.txt is added on both and has no
  // base stage. The merge ends with a failing exit code by design, and "|| true" keeps sh from
  // counting it.
  r.sh("git add . && git commit -q -m base && git checkout -q -b other && echo theirs > c.txt && echo t > both.txt && "
       "git add . && git commit -q -m other && git checkout -q main && echo ours > c.txt && echo o > both.txt && "
       "git add . && git commit -q -m ours && (git merge -q other >/dev/null 2>&1 || true)");
  auto st = get_git_status_entries(r.root).value();
  ASSERT_EQ(st.size(), 2u);
  // A conflicted entry is neither staged nor unstaged, so it does not turn up in two groups.
  for (auto& e : st) EXPECT_TRUE(e.isConflicted && !e.isStaged && !e.hasUnstaged) << e.path;
  auto info = inspect_git_repo(r.root).value();
  EXPECT_TRUE(info.isDirty);
  EXPECT_EQ(info.conflictFiles, (std::vector<std::string>{"both.txt", "c.txt"}));
  auto c = read_git_conflict_stages(r.root, "c.txt").value();
  EXPECT_EQ(c.baseContent, "base\n");
  EXPECT_EQ(c.oursContent, "ours\n");
  EXPECT_EQ(c.theirsContent, "theirs\n");
  EXPECT_EQ(c.workingPath, (fs::canonical(r.root) / "c.txt").string());
  auto aa = read_git_conflict_stages(r.root, "both.txt").value();
  // The missing base reads as empty text instead of failing the whole call.
  EXPECT_EQ(aa.baseContent, "");
  EXPECT_EQ(aa.oursContent, "o\n");
  EXPECT_EQ(aa.theirsContent, "t\n");
  // Ours is cross-checked with what git prints for stage 2.
  EXPECT_EQ(r.sh("git show :2:both.txt"), aa.oursContent);
}

// The compare is git's own name-status and numstat, joined; the commits are git log A..B.
TEST(GitCompare, MatchesGitOnRenamesBinaryLinksAndOddNames) {
  Repo r;
  std::string big;
  // Forty lines make the one appended later a small change, so the file stays similar enough for
  // git to call it a rename.
  for (int i = 0; i < 40; ++i) big += "line " + std::to_string(i) + "\n";
  r.write("old name.txt", big);
  // The length is given because the literal starts with a NUL, which would otherwise end it at
  // once and give an empty string.
  r.write("bin.dat", std::string("\0\1\2\3", 4));
  r.write("ln", "plain\n");
  r.write("Zed.txt", "z\n");
  r.write("del.txt", "d\n");
  r.sh("git add . && git commit -q -m one && git tag one");
  // One commit holds a rename with an edit, a changed binary file, a file turned into a link, a
  // deletion and two names that differ only in case. A second commit adds x.txt, so the range has
  // two commits.
  r.sh("git mv 'old name.txt' 'new näme.txt' && echo more >> 'new näme.txt' && printf '\\0\\9' > bin.dat && "
       "rm ln && ln -s target ln && git rm -q del.txt && echo a > apple.txt && echo Z > zed.txt && echo 2 >> Zed.txt && git add -A && "
       "git commit -q -m two && echo x > x.txt && git add x.txt && git commit -q -m three");
  auto res = compare_git_refs(r.root, "one", "main");
  ASSERT_TRUE(res) << res.error().message;
  auto ns = nul_split(r.sh("git diff -M --name-status -z one main --"));
  std::vector<std::string> want_paths;
  for (std::size_t i = 0; i < ns.size();) {
    // A rename or copy record has three pieces (status, old path, new path), others have two. For
    // M, bin.dat, R, old, new the loop takes piece 1, moves to 2, takes piece 4 and moves to 5.
    bool three = ns[i][0] == 'R' || ns[i][0] == 'C';
    want_paths.push_back(ns[i + (three ? 2 : 1)]);
    i += three ? 3 : 2;
  }
  std::vector<std::string> got_paths;
  for (auto& f : res->files) got_paths.push_back(f.path);
  // Sorted by lower case, stable: Zed.txt before zed.txt as git listed them.
  EXPECT_EQ(got_paths, (std::vector<std::string>{"apple.txt", "bin.dat", "del.txt", "ln", "new näme.txt", "x.txt",
                                                 "Zed.txt", "zed.txt"}));
  // Both lists are sorted the same way, since git's order is not the one returned. Duplicates stay
  // visible.
  std::sort(want_paths.begin(), want_paths.end());
  std::sort(got_paths.begin(), got_paths.end());
  EXPECT_EQ(got_paths, want_paths);
  std::map<std::string, GitChangedFile> by;
  for (auto& f : res->files) by[f.path] = f;
  EXPECT_EQ(by["new näme.txt"].status, GitChangeStatus::renamed);
  EXPECT_EQ(by["new näme.txt"].oldPath, "old name.txt");
  EXPECT_EQ(by["new näme.txt"].additions, 1u);
  EXPECT_TRUE(by["bin.dat"].isBinary);
  EXPECT_EQ(by["ln"].status, GitChangeStatus::typeChanged);
  EXPECT_EQ(by["del.txt"].status, GitChangeStatus::deleted);
  std::uint64_t adds = 0, dels = 0;
  for (auto& rec : nul_split(r.sh("git diff -M --numstat -z one main --"))) {
    // In numstat -z output a rename is followed by its two paths as separate pieces, which have no
    // tab here. Binary files show "-" instead of counts. Neither adds to the totals.
    if (rec.find('\t') == std::string::npos || rec[0] == '-') continue;
    // stoull stops at the first character that is no digit, so "12\t3\tx.txt" gives 12 here and 3
    // below.
    adds += std::stoull(rec.substr(0, rec.find('\t')));
    dels += std::stoull(rec.substr(rec.find('\t') + 1));
  }
  EXPECT_EQ(res->stats.totalAdditions, adds);
  EXPECT_EQ(res->stats.totalDeletions, dels);
  EXPECT_EQ(res->stats.totalFiles, 8u);
  EXPECT_EQ(res->stats.renamed, 1u);
  std::string log = r.sh("git log -n 100 --format=%H one..main --");
  // The joined hashes compare the order of the commits as well as their set.
  std::string got_log;
  for (auto& c : res->commits) got_log += c.hash + "\n";
  EXPECT_EQ(got_log, log);
  // Right side an ancestor: the reversed range lists the same commits.
  EXPECT_EQ(compare_git_refs(r.root, "main", "one")->commits.size(), 2u);
  // Same text: nothing runs; two names of one commit: git runs and finds nothing.
  auto same = compare_git_refs(r.root, "WORKING_TREE", " WORKING_TREE");
  // The leading space in the second name also shows that both names are trimmed before they are
  // compared.
  EXPECT_TRUE(same->files.empty() && same->commits.empty());
  auto alias = compare_git_refs(r.root, "HEAD", "main");
  EXPECT_TRUE(alias->files.empty() && alias->commits.empty());
  // JSON round trip for the report exporter.
  auto json = core::json::to_json(*res);
  auto back = core::json::from_json_text<GitCompareResult>(json);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->files.size(), res->files.size());
  // An unknown status word must be an error, not a default value. The 9 is the length of "renamed"
  // with its quotes.
  EXPECT_FALSE(core::json::from_json_text<GitCompareResult>(
      std::string(json).replace(json.find("\"renamed\""), 9, "\"moved\"")));
}

TEST(GitCompare, WorkingTreeIndexAndUntrackedCounts) {
  Repo r;
  r.write("t.txt", "1\n");
  r.sh("git add . && git commit -q -m one");
  r.write("u3.txt", "a\nb\nc");  // no final line feed: still three lines
  r.write("empty.txt", "");
  // The explicit length keeps the NUL and the two bytes after it, and that NUL is what makes the
  // file binary.
  r.write("nul.bin", std::string("ab\0cd", 5));
  r.write("t.txt", "1\n2\n");
  auto wt = compare_git_refs(r.root, "HEAD", "WORKING_TREE").value();
  std::map<std::string, GitChangedFile> by;
  for (auto& f : wt.files) by[f.path] = f;
  // git diff says nothing about untracked files, so they must be added to the list and their lines
  // counted separately.
  EXPECT_EQ(by["u3.txt"].status, GitChangeStatus::added);
  EXPECT_EQ(by["u3.txt"].additions, 3u);
  EXPECT_EQ(by["empty.txt"].additions, 0u);
  EXPECT_FALSE(by["empty.txt"].isBinary);
  EXPECT_TRUE(by["nul.bin"].isBinary);
  EXPECT_EQ(by["t.txt"].additions, 1u);
  EXPECT_TRUE(wt.commits.empty());
  // With the working tree on the left, the same untracked file counts as deleted and its three
  // lines as deletions.
  auto rev = compare_git_refs(r.root, "WORKING_TREE", "INDEX").value();
  for (auto& f : rev.files)
    if (f.path == "u3.txt") {
      EXPECT_EQ(f.status, GitChangeStatus::deleted);
      EXPECT_EQ(f.deletions, 3u);
    }
  // Nothing was staged, so neither the edit of t.txt nor the untracked files may appear.
  auto idx = compare_git_refs(r.root, "HEAD", "INDEX").value();
  EXPECT_TRUE(idx.files.empty());
  // Against the empty tree the committed file is an addition. No commit range exists, so the
  // commit list stays empty.
  auto empty_left = compare_git_refs(r.root, std::string(kEmptyTree), "HEAD").value();
  ASSERT_EQ(empty_left.files.size(), 1u);
  EXPECT_EQ(empty_left.files[0].status, GitChangeStatus::added);
  EXPECT_TRUE(empty_left.commits.empty());
  // The comparison covers the first 40 bytes, which end after "failed", so git's own wording does
  // not matter.
  EXPECT_EQ(compare_git_refs(r.root, "HEAD", "nope").error().message.substr(0, 40),
            std::string("Git 差异计算失败 / git diff failed: fatal").substr(0, 40));
}

TEST(GitCompare, ThreeDotAndCommitCompare) {
  Repo r;
  r.write("a.txt", "a\n");
  // main and feature both move on after the root commit, so the merge base is that root and
  // differs from both tips.
  r.sh("git add . && git commit -q -m root && git checkout -q -b feature && echo f > f.txt && git add . && "
       "git commit -q -m feat1 && echo g >> f.txt && git commit -qam feat2 && git checkout -q main && "
       "echo m >> a.txt && git commit -qam main2");
  // sh keeps the line feed that git prints, which is why "\n" is added to the values compared with
  // it.
  const std::string base = r.sh("git merge-base main feature");
  auto td = compare_git_refs_three_dot(r.root, "main", "feature").value();
  // leftRef is replaced by the merge base, while requestedLeftRef keeps the name that was asked
  // for.
  EXPECT_EQ(td.leftRef + "\n", base);
  EXPECT_EQ(*td.mergeBase + "\n", base);
  EXPECT_EQ(td.requestedLeftRef, "main");
  // a.txt changed on main only. A direct comparison of the two tips would list it, and the
  // comparison from the merge base does not.
  ASSERT_EQ(td.files.size(), 1u);
  EXPECT_EQ(td.files[0].path, "f.txt");
  EXPECT_EQ(td.commits.size(), 2u);
  EXPECT_EQ(find_git_merge_base(r.root, "main", "feature").value() + "\n", base);
  r.write("u.txt", "u\n");
  // The working tree has no history of its own, so HEAD, here main, is used to find the common
  // ancestor.
  auto wt = compare_git_refs_three_dot(r.root, "feature", "WORKING_TREE").value();
  EXPECT_EQ(*wt.mergeBase + "\n", base);
  EXPECT_TRUE(std::any_of(wt.files.begin(), wt.files.end(), [](auto& f) { return f.path == "u.txt"; }));
  EXPECT_EQ(compare_git_refs_three_dot(r.root, "INDEX", "main").error().message,
            "三点对比的左侧必须是分支 / 标签 / 提交 / Three-dot compare requires a commit-ish left ref, not INDEX");
  EXPECT_EQ(compare_git_refs_three_dot(r.root, "main", std::string(kEmptyTree)).error().message,
            "三点对比的右侧不能是空树 / Three-dot compare cannot use the empty tree");
  // An orphan branch starts without a parent, so it shares no commit with main.
  r.sh("git checkout -q --orphan lonely && git rm -rqf . && echo l > l.txt && git add l.txt && git commit -q -m lonely && "
       "git checkout -q main");
  auto nocommon = find_git_merge_base(r.root, "lonely", "WORKING_TREE");
  // The message names HEAD, which stood in for WORKING_TREE.
  EXPECT_EQ(kind_and_message(nocommon.error()),
            std::string(core_error_label(core::CoreErrorKind::NotFound)) +
                "|两个引用没有共同祖先 / No common ancestor between lonely and HEAD");

  const std::string root_hash = r.sh("git rev-list --max-parents=0 main");
  // The first commit has no parent to compare with, so the empty tree takes the left side. The cut
  // to 40 characters drops the line feed after the hash.
  auto rc = compare_git_commit(r.root, root_hash.substr(0, 40)).value();
  EXPECT_EQ(rc.leftRef, kEmptyTree);
  ASSERT_EQ(rc.commits.size(), 1u);
  EXPECT_EQ(rc.commits[0].hash, root_hash.substr(0, 40));
  auto cc = compare_git_commit(r.root, "feature").value();
  EXPECT_EQ(cc.leftRef, "feature^");
  // The history of feature is longer, but only the compared commit itself is listed.
  ASSERT_EQ(cc.commits.size(), 1u);
  EXPECT_EQ(cc.commits[0].subject, "feat2");
  // main^{tree} resolves, yet to a tree and not to a commit.
  EXPECT_EQ(compare_git_commit(r.root, "main^{tree}").error().message, "无效的 Git 提交 / Invalid Git commit: main^{tree}");
  EXPECT_EQ(compare_git_commit(r.root, "INDEX").error().message,
            "单提交对比不能使用虚拟引用 / Commit compare requires a commit ref, not INDEX");
}

// The exported patch rebuilds the right side with git apply and with GNU patch.
TEST(GitPatch, RebuildsTheRightSide) {
  Repo r;
  r.write("a.txt", "1\n2\n3\n");
  r.write("gone.txt", "bye\n");
  r.write("sp ace.txt", "s\n");
  // diff.noprefix would drop the a/ and b/ that -p1 strips below, so the export has to write them
  // whatever the configuration says.
  r.sh("git add . && git commit -q -m one && git tag one && printf '1\\nX\\n3\\n' > a.txt && git rm -q gone.txt && "
       "echo t >> 'sp ace.txt' && echo n > 'nü.txt' && git add -A && git commit -q -m two && "
       "git config diff.noprefix true");
  // Unpacks the left side, applies the patch and compares the result with the right side, which
  // the given script builds in ../pv-r.
  auto check = [&](const std::string& left, const std::string& right, const std::string& right_dir_script) {
    auto patch = export_git_diff_patch(r.root, left, right);
    ASSERT_TRUE(patch) << patch.error().message;
    // The patch lies beside the repository. Inside it, the script that collects untracked files
    // for the right side would pick it up.
    std::ofstream(r.root / "../pv-patch.diff", std::ios::binary) << *patch;
    const std::string pf = (r.root / "../pv-patch.diff").lexically_normal().string();
    for (std::string tool : {"git apply --unsafe-paths -p1 " + quote(pf), "patch -s -p1 < " + quote(pf)}) {
      // Both folders are rebuilt for each tool, because the first one has already changed pv-l.
      r.sh("rm -rf ../pv-l ../pv-r && mkdir ../pv-l ../pv-r && git archive " + left + " | tar -x -C ../pv-l && " +
           right_dir_script);
      // diff -r exits with 1 on a difference, which makes sh fail the test.
      r.sh("cd ../pv-l && " + tool + " && diff -r . ../pv-r");
    }
    r.sh("rm -rf ../pv-l ../pv-r ../pv-patch.diff");
  };
  check("one", "main", "git archive main | tar -x -C ../pv-r");
  // Untracked files of every awkward kind, against HEAD.
  r.write("crlf.txt", "a\r\nb\r\n");
  r.write("ünï.txt", "u\n");
  r.write("blank name.txt", "b\n");
  r.write("empty.txt", "");
  r.write("tail.txt", "no newline");
  r.write("sub/one.txt", "\n");
  // The right side is rebuilt from tracked and untracked files, leaving ignored ones out. xargs -0
  // keeps names with spaces in one piece.
  check("HEAD", "WORKING_TREE", "git ls-files -z --cached --others --exclude-standard | "
                                "xargs -0 -I{} sh -c 'mkdir -p \"../pv-r/$(dirname \"{}\")\" && cp \"{}\" \"../pv-r/{}\"'");
  auto patch = export_git_diff_patch(r.root, "HEAD", "WORKING_TREE").value();
  EXPECT_NE(patch.find("diff --git a/crlf.txt b/crlf.txt\nnew file mode 100644\n--- /dev/null\n+++ b/crlf.txt\n"
                       "@@ -0,0 +1,2 @@\n+a\r\n+b\r\n"),
            std::string::npos);
  // git ends a header path that contains a space with a tab, so that patch can tell where the name
  // stops.
  EXPECT_NE(patch.find("+++ b/blank name.txt\t\n"), std::string::npos);
  EXPECT_NE(patch.find("+no newline\n\\ No newline at end of file\n"), std::string::npos);
  // An empty file has no hunk, so the header alone has to create it.
  EXPECT_NE(patch.find("diff --git a/empty.txt b/empty.txt\nnew file mode 100644\n"), std::string::npos);
  auto removed = export_git_diff_patch(r.root, "WORKING_TREE", "HEAD").value();
  EXPECT_NE(removed.find("deleted file mode 100644\n--- a/tail.txt\n+++ /dev/null\n@@ -1 +0,0 @@\n-no newline\n"),
            std::string::npos);
  EXPECT_EQ(export_git_diff_patch(r.root, "HEAD", "HEAD").value(), "");
  EXPECT_EQ(export_git_diff_patch(r.root, "HEAD", "INDEX").value(), "");
  // Quote and backslash get a backslash, tab becomes \t, and byte 1, which has no short form,
  // becomes the octal \001.
  EXPECT_EQ(git_quote_path("a\"b\\c\td\x01"), "\"a\\\"b\\\\c\\td\\001\"");
}

// One diff run for list and patch gives what the compare and the export give from their own runs, on the
// changes where the patch alone cannot tell the counts or the binary mark (no content change, attributes,
// lines that read like headers, blank context lines written bare) and on the ranges that fall back.
TEST(GitPatch, OneRunGivesTheCompareAndTheExport) {
  Repo r;
  std::string body;
  // Rows 3, 10, 17 and 24 are blank. Row 3 lies within the three context lines around the edit of
  // row 5, so a blank context line does get into the patch.
  for (int i = 0; i < 30; ++i) body += i % 7 == 3 ? "\n" : "row " + std::to_string(i) + "\n";
  r.write("a.txt", body);
  // Contents made to confuse a reader of patches: in the second version the line "++ b" is added
  // and printed as "+++ b", just like a file header. Hunk lengths, not prefixes, tell them apart.
  r.write("heads.txt", "diff --git a/x b/x\n@@ -1 +1 @@\n--- a/x\n+++ b/x\nBinary files a and b differ\nend\n");
  r.write("bin.dat", std::string("\0\1\2\3", 4));
  r.write("movebin.dat", std::string("\0move", 5));
  r.write("modebin.dat", std::string("\0mode", 5));
  r.write("attr.nodiff", "text marked binary\n");
  r.write("plain.txt", "p\n");
  r.write("tail.txt", "no newline");
  r.write("ln", "x\n");
  // The attribute makes git treat a plain text file as binary.
  r.write(".gitattributes", "*.nodiff -diff\n");
  // suppressBlankEmpty writes a blank context line without its leading space.
  r.sh("git config diff.suppressBlankEmpty true && git add . && git commit -q -m one && git tag one");
  // The renames without an edit and the mode change produce patch sections with no content, so
  // nothing in them says whether the file is binary.
  r.sh("sed -i 's/row 5/ROW 5/; s/row 20/ROW 20/' a.txt && printf 'diff --git a/y b/y\\n@@ -9 +9 @@\\n-- a\\n++ b\\nend\\n' > heads.txt && "
       "printf '\\0\\9' > bin.dat && git mv movebin.dat moved.dat && chmod +x modebin.dat && git mv attr.nodiff moved.nodiff && "
       "git mv plain.txt plain2.txt && printf 'no newline\\nnow' > tail.txt && echo new > new.txt && git add -A && "
       "git commit -q -m two && git tag two && rm ln && ln -s target ln && git add -A && git commit -q -m three");
  // side branches off at the first tag and gives the three-dot case two tips that have diverged.
  r.sh("git checkout -q -b side one && echo s > side.txt && git add . && git commit -q -m side && git checkout -q main");
  // From here on the working tree differs from HEAD, with one edited and one untracked file for
  // the cases that use it.
  r.write("a.txt", "changed\n");
  r.write("untracked.txt", "u\n");
  struct Case {
    std::string left, right;
    bool three_dot = false;
  };
  for (const Case& c : std::vector<Case>{{"one", "two"}, {"two", "one"}, {"one", "main"}, {"HEAD", "WORKING_TREE"},
                                         {"WORKING_TREE", "one"}, {"one", "INDEX"}, {std::string(kEmptyTree), "two"},
                                         {"side", "two", true}, {"two", "two"}}) {
    SCOPED_TRACE(c.left + " " + c.right);
    auto both = compare_git_refs_with_patch(r.root, c.left, c.right, c.three_dot);
    ASSERT_TRUE(both) << both.error().message;
    auto cmp = c.three_dot ? compare_git_refs_three_dot(r.root, c.left, c.right) : compare_git_refs(r.root, c.left, c.right);
    ASSERT_TRUE(cmp) << cmp.error().message;
    // Comparing the JSON covers the serialized fields at once, the order of files and commits
    // included.
    EXPECT_EQ(core::json::to_json(both->compare), core::json::to_json(*cmp));
    // The references come from the result, not from the case. For three dots the left one is then
    // the merge base, so the plain export covers the same range.
    auto patch = export_git_diff_patch_bytes(r.root, cmp->leftRef, cmp->rightRef);
    ASSERT_TRUE(patch) << patch.error().message;
    EXPECT_EQ(both->patch, *patch);
  }
  auto two = compare_git_refs_with_patch(r.root, "one", "two", false).value();
  std::map<std::string, GitChangedFile> by;
  for (auto& f : two.compare.files) by[f.path] = f;
  EXPECT_TRUE(by["moved.dat"].isBinary);
  EXPECT_TRUE(by["modebin.dat"].isBinary);
  EXPECT_TRUE(by["moved.nodiff"].isBinary);
  EXPECT_FALSE(by["plain2.txt"].isBinary);
  // The new file has five lines and shares just "end" with the old one, which leaves four
  // additions.
  EXPECT_EQ(by["heads.txt"].additions, 4u);
  EXPECT_EQ(by["a.txt"].deletions, 2u);
}

// The patch comes from a file git writes under a size limit: over the cap it is an error, never a cut patch,
// and no temporary folder stays behind.
TEST(GitPatch, CapStopsGitAndLeavesNoTemporaryFiles) {
  // The repository is created before TMPDIR changes, so it lies outside the folder whose entries
  // are counted.
  Repo r;
  std::string big;
  // Every line is changed later, so the patch holds the text twice and far exceeds the small cap.
  for (int i = 0; i < 4000; ++i) big += "line " + std::to_string(i) + "\n";
  r.write("big.txt", big);
  r.sh("git add . && git commit -q -m one && sed -i 's/line/LINE/' big.txt && git commit -qam two");
  // A temporary folder of the test's own: other tests make patches side by side in the shared one.
  std::string own_tmp = (fs::temp_directory_path() / "paravonix-git-test-XXXXXX").string();
  // mkdtemp writes the final name over the X characters, so it needs the string's own writable
  // buffer.
  ASSERT_NE(::mkdtemp(own_tmp.data()), nullptr);
  const char* saved_tmp = std::getenv("TMPDIR");
  // Copied at once, because setenv may invalidate the pointer that getenv returned.
  const std::string saved = saved_tmp ? saved_tmp : "";
  ::setenv("TMPDIR", own_tmp.c_str(), 1);
  // The destructor restores the environment even when an ASSERT leaves the test early. had
  // separates a variable that was unset from one that was empty.
  struct Restore {
    std::string dir, saved;
    bool had;
    ~Restore() {
      if (had) ::setenv("TMPDIR", saved.c_str(), 1);
      else ::unsetenv("TMPDIR");
      std::error_code ec;
      // The form with an error code does not throw on a failed removal, which matters inside a
      // destructor.
      fs::remove_all(dir, ec);
    }
  } restore{own_tmp, saved, saved_tmp != nullptr};
  const auto temp_entries = [] {
    // temp_directory_path reads TMPDIR on each call, so this counts the test's own folder.
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(fs::temp_directory_path()), fs::directory_iterator{}));
  };
  const std::size_t before = temp_entries();
  ASSERT_EQ(before, 0u);
  const std::vector<std::string> range = {"HEAD~1", "HEAD", "--"};
  auto full = run_git_patch(r.root, range, kDiffCap);
  ASSERT_TRUE(full) << full.error().message;
  // The expected text spells out both prefixes, so it does not depend on a configured prefix.
  EXPECT_EQ(*full, r.sh("git diff --src-prefix=a/ --dst-prefix=b/ HEAD~1 HEAD"));
  // Well under the patch's size, a limit a little over a few 512-byte blocks cuts git off.
  auto capped = run_git_patch(r.root, range, 4096);
  ASSERT_FALSE(capped);
  // The kind must say that the limit was hit, not that git failed in some other way.
  EXPECT_EQ(capped.error().kind, core::CoreErrorKind::TooLarge) << capped.error().message;
  // A limit equal to the patch's size still passes, so the cap is inclusive.
  auto exact = run_git_patch(r.root, range, full->size());
  ASSERT_TRUE(exact) << exact.error().message;
  EXPECT_EQ(*exact, *full);
  // Checked after two successful runs and a stopped one, so cleaning up is covered for both
  // outcomes.
  EXPECT_EQ(temp_entries(), before);
}

TEST(GitHtml, PageEscapesLabelsAndDrawsBars) {
  // The values contain the characters that HTML must escape, spread over the reference, paths,
  // author, short hash and subject.
  GitCompareResult r;
  r.repoRoot = "/r";
  r.leftRef = "abc";
  r.rightRef = "feat<&>";
  r.mergeBase = "0123456789abcdef";
  // With a merge base present, the title shows this name instead of leftRef, and joins the two
  // sides with three dots.
  r.requestedLeftRef = "ma'in";
  r.files = {{"p\"<.txt", "o&ld", GitChangeStatus::renamed, 3, 1, false},
             {"z.bin", std::nullopt, GitChangeStatus::modified, 0, 0, true},
             {"e.txt", std::nullopt, GitChangeStatus::added, 0, 0, false}};
  r.commits = {{"h", "sh<", "A&B", "2024-01-01 10:00", "fix <b>"}};
  r.stats = {3, 1, 1, 0, 1, 0, 3, 1};
  std::string page = render_git_diff_html("/r/<x>", r, "en-US");
  EXPECT_NE(page.find("<html lang=\"en\" dir=\"ltr\">"), std::string::npos);
  EXPECT_NE(page.find("<title>Paravonix Git Diff Report — ma&#39;in...feat&lt;&amp;&gt;</title>"), std::string::npos);
  EXPECT_NE(page.find("<strong>/r/&lt;x&gt;</strong>"), std::string::npos);
  // The 16 characters of the merge base are cut to the first eight.
  EXPECT_NE(page.find("<span>Merge-Base: <strong class=\"mono\">01234567</strong></span>"), std::string::npos);
  EXPECT_NE(page.find("<span class=\"muted\">o&amp;ld</span> &rarr; p&quot;&lt;.txt"), std::string::npos);
  // Three additions and one deletion make four changes: 3/4 is 75% and 1/4 is 25%.
  EXPECT_NE(page.find("width:75%\"></span><span class=\"bar-del\" style=\"width:25%"), std::string::npos);
  // Files without counted changes must show 0% on both bars, not the result of a division by zero.
  EXPECT_NE(page.find("width:0%\"></span><span class=\"bar-del\" style=\"width:0%"), std::string::npos);
  EXPECT_NE(page.find("<span class=\"bin-tag\">BINARY</span>"), std::string::npos);
  EXPECT_NE(page.find("<h2>Commits (1)</h2>"), std::string::npos);
  EXPECT_NE(page.find("<td>fix &lt;b&gt;</td><td class=\"muted\">A&amp;B</td>"), std::string::npos);
  EXPECT_NE(render_git_diff_html("/r", r, "ar-SA").find("dir=\"rtl\""), std::string::npos);
  // Without commits the section disappears. Without a merge base the heading uses leftRef and the
  // arrow.
  r.commits.clear();
  r.mergeBase.reset();
  std::string plain = render_git_diff_html("/r", r, "en-US");
  EXPECT_EQ(plain.find("class=\"commits\""), std::string::npos);
  EXPECT_NE(plain.find("abc ⇄ feat&lt;&amp;&gt;"), std::string::npos);
}

TEST(GitSummary, BranchesTagsStashesAndHead) {
  Repo r;
  // Before the first commit the branch name is already known, but there is no hash and no history.
  auto unborn = inspect_git_repo(r.root).value();
  EXPECT_EQ(unborn.currentBranch, "main");
  EXPECT_EQ(unborn.headShortSha, "");
  EXPECT_TRUE(unborn.commits.empty());
  r.write("a.txt", "a\n");
  // origin/HEAD is a pointer to another branch and must not be listed as one. Of the two stashes,
  // the first has a message and the second takes git's default text.
  r.sh("git add . && git commit -q -m one && git tag v1 && git branch dev && "
       "git update-ref refs/remotes/origin/main HEAD && git symbolic-ref refs/remotes/origin/HEAD refs/remotes/origin/main && "
       "echo b >> a.txt && git stash push -q -m 'my msg' && echo c >> a.txt && git stash push -q");
  mkdir((r.root / "sub").c_str(), 0755);
  auto info = inspect_git_repo(r.root / "sub").value();
  EXPECT_EQ(info.repoRoot, fs::canonical(r.root).string());
  EXPECT_EQ(info.localBranches.size(), 2u);
  EXPECT_EQ(info.remoteBranches, (std::vector<std::string>{"origin/main"}));
  EXPECT_EQ(info.tags, (std::vector<std::string>{"v1"}));
  ASSERT_EQ(info.stashes.size(), 2u);
  // The newest stash comes first, so index 0 is the one without a message.
  EXPECT_EQ(info.stashes[0].reference, "stash@{0}");
  EXPECT_EQ(info.stashes[0].branch, "main");
  // The default text ends with the subject of the commit the stash was made on.
  EXPECT_TRUE(info.stashes[0].subject.ends_with(" one")) << info.stashes[0].subject;
  // git stores "On main: my msg". The branch goes into its own field and is cut from the subject.
  EXPECT_EQ(info.stashes[1].subject, "my msg");
  // Stashing put a.txt back to its committed state.
  EXPECT_FALSE(info.isDirty);
  r.sh("git checkout -q --detach");
  auto det = inspect_git_repo(r.root).value();
  EXPECT_EQ(det.currentBranch, "HEAD (" + det.headShortSha + ")");
  // "On main:" with nothing behind it keeps its whole text as subject, a line without a colon has
  // no branch, and one without a reference is dropped. The literals are split because "\x1fd"
  // would be read as one longer hex escape.
  auto st = parse_stash_lines("s@{0}\x1fOn main:\x1f" "d\ns@{1}\x1fno colon\x1f" "d\n\x1fx\x1fy\n");
  ASSERT_EQ(st.size(), 2u);
  EXPECT_EQ(st[0].branch, "main");
  EXPECT_EQ(st[0].subject, "On main:");
  EXPECT_EQ(st[1].branch, "");
  // The bare "origin" entry is dropped and "up" is kept. The carriage return is trimmed, and a
  // line without a tab is skipped.
  auto br = parse_branch_lines("refs/remotes/origin\torigin\nrefs/remotes/up\tup\nrefs/heads/x\tx\r\nbad\n");
  EXPECT_EQ(br.first, std::vector<std::string>{"x"});
  EXPECT_EQ(br.second, std::vector<std::string>{"up"});
}

TEST(GitSearch, HashTextLimitsAndHistory) {
  Repo r;
  r.write("a.txt", "a\n");
  // Two messages contain "alpha" in different case, one commit matches through its author alone,
  // and b.txt has a history that crosses a rename.
  r.sh("git add . && git commit -q -m 'Alpha start' && git mv a.txt b.txt && git commit -q -m 'rename' && "
       "echo x >> b.txt && git commit -qam 'alpha again' && GIT_AUTHOR_NAME=alphonse git commit -q --allow-empty -m other");
  auto alpha = search_git_commits(r.root, "  alpha\t", false, 80).value();
  // alphonse does not contain "alpha", so the author match does not count here.
  EXPECT_EQ(alpha.size(), 2u);
  auto alph = search_git_commits(r.root, "ALPH", false, 80).value();
  EXPECT_EQ(alph.size(), 3u);  // two by message, one by author, each once
  const std::string rename_hash = r.sh("git log --format=%H -n1 --grep=rename").substr(0, 40);
  auto by_hash = search_git_commits(r.root, rename_hash.substr(0, 7), false, 80).value();
  // A short hash has to be found as a commit, and that commit must come first.
  ASSERT_FALSE(by_hash.empty());
  EXPECT_EQ(by_hash[0].hash, rename_hash);
  // An empty query lists commits without a filter, here cut to two of four.
  EXPECT_EQ(search_git_commits(r.root, "", false, 2).value().size(), 2u);
  EXPECT_TRUE(search_git_commits(r.root, "x", false, 0).value().empty());
  // A tab inside the query is refused, while the one at the end of the first query was merely
  // trimmed.
  EXPECT_EQ(search_git_commits(r.root, "a\tb", false, 5).error().message,
            "搜索内容包含非法控制字符 / Search query contains control characters");
  EXPECT_EQ(search_git_commits(r.root, std::string(257, 'q'), false, 5).error().message,
            "搜索内容过长（最多 256 字符）/ Search query too long");
  // 256 characters are still allowed, and 257 above are not.
  EXPECT_TRUE(search_git_commits(r.root, std::string(256, 'q'), false, 5));
  auto hist = get_git_file_history(r.root, "b.txt", 30).value();
  std::string want = r.sh("git log --follow --format=%H -- b.txt");
  std::string got;
  for (auto& c : hist) got += c.hash + "\n";
  EXPECT_EQ(got, want);
  // Two commits touch b.txt under its new name or rename it, and the third belongs to a.txt, so
  // the rename was followed.
  EXPECT_EQ(hist.size(), 3u);
  EXPECT_TRUE(get_git_file_history(r.root, "never.txt", 30).value().empty());
  Repo empty("e");
  // A repository without commits gives an empty result, not an error.
  EXPECT_TRUE(search_git_commits(empty.root, "x", false, 5).value().empty());
}

TEST(GitBlame, PorcelainDatesIndexAndNoTextconv) {
  struct D {
    std::int64_t t;
    const char* zone;
    const char* want;
  } dates[] = {{0, "+0800", "1970-01-01 08:00"}, {0, "-0130", "1969-12-31 22:30"}, {0, "", "1970-01-01 00:00"},
               {0, "0800", "1970-01-01 00:00"},  {-1, "+0000", "1969-12-31 23:59"}, {1700000000, "+0100", "2023-11-14 23:13"}};
  // The zone shifts the clock: second 0 at -0130 falls on the evening before. A missing zone, or
  // one without a sign, counts as UTC, and one second before the epoch is 23:59 of the previous
  // day.
  for (auto& d : dates) EXPECT_EQ(blame_date_text(d.t, d.zone), d.want) << d.t << d.zone;

  Repo r;
  // Porcelain output marks a content line with a leading tab, so a line that starts with a tab
  // itself tests that just one is taken off.
  r.write("f.txt", "one\n\ttabbed\none\n");
  r.sh("git add . && git commit -q -m first && printf 'one\\n\\ttabbed\\none\\nfour\\n' > f.txt && git commit -qam second");
  auto lines = get_git_file_blame(r.root, "HEAD", "f.txt").value();
  ASSERT_EQ(lines.size(), 4u);
  // --line-porcelain repeats the full header for each line. Content lines start with a tab, so the
  // pattern cannot match them.
  std::string porcelain = r.sh("git blame --line-porcelain HEAD -- f.txt | grep -E '^[0-9a-f]{40} ' | cut -c1-40");
  std::string got;
  for (auto& l : lines) got += l.hash + "\n";
  EXPECT_EQ(got, porcelain);
  EXPECT_EQ(lines[2].summary, "first");
  EXPECT_EQ(lines[2].author, "Ann Author");
  EXPECT_EQ(lines[3].summary, "second");
  EXPECT_EQ(lines[3].lineNo, 4u);
  // Uncommitted and staged edits.
  r.write("f.txt", "changed\n");
  auto wt = get_git_file_blame(r.root, "WORKING_TREE", "f.txt").value();
  ASSERT_EQ(wt.size(), 1u);
  // git gives lines that are not committed yet a hash of forty zeros.
  EXPECT_EQ(wt[0].hash, std::string(40, '0'));
  // Index and working tree now differ, and neither matches HEAD.
  r.sh("git add f.txt && echo again > f.txt");
  auto idx = get_git_file_blame(r.root, "INDEX", "f.txt").value();
  ASSERT_EQ(idx.size(), 1u);
  EXPECT_EQ(idx[0].hash, std::string(40, '0'));
  // A file unknown to the index, and below a file in the empty tree and a deleted one, give no
  // lines instead of an error.
  EXPECT_TRUE(get_git_file_blame(r.root, "INDEX", "missing.txt").value().empty());
  EXPECT_TRUE(get_git_file_blame(r.root, std::string(kEmptyTree), "f.txt").value().empty());
  r.sh("rm f.txt");
  EXPECT_TRUE(get_git_file_blame(r.root, "WORKING_TREE", "f.txt").value().empty());
  // A textconv program configured for the file never runs.
  const fs::path marker = r.root / "../pv-textconv-ran";
  // A marker left by an earlier run would fail the check at the end.
  fs::remove(marker);
  // The checkout brings back the staged one-line version, so the three calls below expect four
  // lines, one and one. The converter would leave the marker behind as soon as it ran.
  r.sh("git checkout -q f.txt && echo 'f.txt diff=tc' > .gitattributes && git config diff.tc.textconv 'touch " +
       marker.lexically_normal().string() + "; cat'");
  EXPECT_EQ(get_git_file_blame(r.root, "HEAD", "f.txt").value().size(), 4u);
  EXPECT_EQ(get_git_file_blame(r.root, "WORKING_TREE", "f.txt").value().size(), 1u);
  EXPECT_EQ(get_git_file_blame(r.root, "INDEX", "f.txt").value().size(), 1u);
  EXPECT_FALSE(fs::exists(marker));
}
