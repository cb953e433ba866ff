/*
 * Follows virtual paths from their text form to a readable file: parsing and normalizing, fetching
 * content from a Git revision, the index or the working tree, and caching it as blob files. The
 * process runner that the Git side of the tests relies on is checked as well. Repo supplies a real
 * repository, whose vp() builds the paths given to materialize_virtual_path. Stored blobs are
 * found again by key, and a blob's file must outlast its cache entry for as long as someone holds
 * it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "paravonix/core/process.hpp"
#include "paravonix/core/virtual_path.hpp"

using namespace paravonix::core;
namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

struct Repo {
  fs::path root;
  // The folder is named after the process id, so whatever an earlier process with the same id left
  // is cleared first. Two Repo objects alive at once would share one folder.
  Repo() {
    root = fs::temp_directory_path() / ("pv-vpath-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "dir");
    git({"init", "-q", "-b", "main"});
  }
  ~Repo() { fs::remove_all(root); }
  // The identity is passed with -c, ahead of the subcommand as git requires, so commits need no
  // user configuration. ASSERT_TRUE needs a function returning void, and on failure it leaves only
  // this function: the calling test runs on, marked as failed.
  void git(std::vector<std::string> args) {
    ProcessSpec s;
    s.program = "git";
    s.cwd = root;
    s.args = {"-c", "user.name=t", "-c", "user.email=t@example.com"};
    s.args.insert(s.args.end(), args.begin(), args.end());
    auto r = run_process(s);
    ASSERT_TRUE(r && r->exit_code == 0) << (r ? r->err : r.error().message());
  }
  void write(const std::string& rel, const std::string& text) { std::ofstream(root / rel, std::ios::binary) << text; }
  void commit(const std::string& rel, const std::string& text) {
    write(rel, text);
    git({"add", rel});
    git({"commit", "-q", "-m", "c"});
  }
  std::string vp(const std::string& ref, const std::string& rel) const { return "git::" + root.string() + "::" + ref + "::" + rel; }
};

}  // namespace

TEST(VpathParse, FormsAndRelativePaths) {
  // Only the first separators split the path; what follows the ref belongs to the relative part,
  // so "a::b" stays whole. The prefix is case-sensitive and an empty ref is refused.
  auto g = parse_git_virtual_path("git::/r::HEAD::a::b");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->relative, "a::b");
  EXPECT_FALSE(parse_git_virtual_path("git::/r::HEAD"));
  EXPECT_FALSE(parse_git_virtual_path("GIT::/r::HEAD::a"));
  EXPECT_FALSE(parse_git_virtual_path("git::/r::::a"));

  auto a = split_archive_virtual_path("/d/x.zip!/f!/g.txt");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->first, "/d/x.zip");
  EXPECT_EQ(a->second, "f!/g.txt");
  EXPECT_FALSE(split_archive_virtual_path("/d/x.txt!/f"));
  EXPECT_FALSE(split_archive_virtual_path("/d/x.zip!/  "));

  // Backslashes, doubled slashes and an inner "." are tidied away, but a leading "./" is refused
  // below. So is "a/../b", although it would stay inside the root.
  EXPECT_EQ(*normalize_virtual_relative_path("a\\b\\c.txt"), "a/b/c.txt");
  EXPECT_EQ(*normalize_virtual_relative_path("a//b/./c.txt"), "a/b/c.txt");
  const std::string traversal = "拒绝绝对/遍历虚拟路径 / Absolute or traversal virtual path rejected: ";
  for (const char* bad : {"./a", "/a", "C:a", "///", "a/../b"})
    EXPECT_EQ(normalize_virtual_relative_path(bad).error(), CoreError::permission_denied(traversal + bad)) << bad;
  EXPECT_EQ(normalize_virtual_relative_path("a/.GIT/config").error(),
            CoreError::permission_denied("禁止访问 .git 或非法路径段 / Disallowed path segment: a/.GIT/config"));
  EXPECT_EQ(normalize_virtual_relative_path("").error(),
            CoreError::invalid_input("无效的虚拟相对路径 / Invalid virtual relative path: "));
  EXPECT_EQ(normalize_virtual_relative_path("a\x7F").error().kind, CoreErrorKind::InvalidInput);
  EXPECT_EQ(normalize_virtual_relative_path("a/\xC2\x85").error().kind, CoreErrorKind::InvalidInput);

  EXPECT_EQ(virtual_blob_extension("README"), "bin");
  EXPECT_EQ(virtual_blob_extension("d/data.JSON"), "JSON");
  EXPECT_EQ(virtual_blob_extension("x.abcdefghijklm"), "bin");
  EXPECT_EQ(virtual_blob_extension(".env"), "bin");
}

TEST(VpathGit, RevisionsIndexWorkingTreeAndMovedBranch) {
  Repo r;
  r.commit("a.txt", "v1");
  auto m1 = materialize_virtual_path(r.vp("main", "a.txt"), false);
  ASSERT_TRUE(m1) << m1.error().message;
  EXPECT_EQ(slurp(m1->path), "v1");
  EXPECT_EQ(m1->path.extension(), ".txt");
  EXPECT_EQ(m1->path.parent_path().filename(), "vblobs-" + std::to_string(::getpid()));
  auto again = materialize_virtual_path(r.vp("main", "a.txt"), false);
  EXPECT_EQ(again->path, m1->path);  // cached

  r.commit("a.txt", "v2");
  auto m2 = materialize_virtual_path(r.vp("main", "a.txt"), false);
  ASSERT_TRUE(m2);
  EXPECT_EQ(slurp(m2->path), "v2");  // the branch moved: fresh content

  r.write("a.txt", "v3");
  r.git({"add", "a.txt"});
  // The file now has three states: v2 committed, v3 staged and v4 on disk. INDEX must give v3.
  r.write("a.txt", "v4");
  EXPECT_EQ(slurp(materialize_virtual_path(r.vp("INDEX", "a.txt"), false)->path), "v3");
  // Blanks around the ref are trimmed. The result is the user's own file and not a copy, so there
  // is no blob to hold and writing to this path would change the working tree.
  auto wt = materialize_virtual_path(r.vp(" WORKING_TREE ", "a.txt"), false);
  ASSERT_TRUE(wt);
  EXPECT_EQ(wt->blob, nullptr);
  EXPECT_EQ(wt->path, r.root / "a.txt");

  EXPECT_EQ(materialize_virtual_path(r.vp("WORKING_TREE", "nope.txt"), false).error(),
            CoreError::not_found("工作区中不存在文件 / File not found in working tree: nope.txt"));
  auto empty = materialize_virtual_path(r.vp("WORKING_TREE", "nope.md"), true);
  ASSERT_TRUE(empty);
  EXPECT_EQ(slurp(empty->path), "");
  EXPECT_EQ(empty->path.extension(), ".md");
  EXPECT_EQ(materialize_virtual_path(r.vp(std::string(kEmptyTreeId), "a.txt"), false).error(),
            CoreError::not_found("Git 版本 '" + std::string(kEmptyTreeId) + "' 中不存在文件 / File absent in Git ref '" +
                                 std::string(kEmptyTreeId) + "': a.txt"));
  EXPECT_EQ(materialize_virtual_path(r.vp("main", "gone.txt"), false).error(),
            CoreError::not_found("Git 版本 'main' 中不存在文件 / File not found in Git ref 'main': gone.txt"));

  // A folder is no file content.
  r.commit("dir/f.txt", "f");
  EXPECT_EQ(materialize_virtual_path(r.vp("main", "dir"), false).error().kind, CoreErrorKind::NotFound);

  // A leading dash could be taken by git for an option. Blanks inside a ref are refused, unlike
  // those around it.
  for (const char* ref : {"-n", "ma in", "a\tb"}) {
    std::string text = r.vp(ref, "a.txt");
    EXPECT_EQ(materialize_virtual_path(text, false).error(),
              CoreError::invalid_input("无效的 Git 虚拟路径 / Invalid Git virtual path: " + text));
  }
}

TEST(VpathGit, ObjectOver64MiBRefusedBeforeShow) {
  Repo r;
  {
    std::ofstream f(r.root / "big.bin", std::ios::binary);
    // One byte written at offset kVirtualContentLimit makes the file one byte too large: 67108864
    // + 1 = 67108865, the size the error reports.
    f.seekp(static_cast<std::streamoff>(kVirtualContentLimit));
    f.put('x');
  }
  r.git({"add", "big.bin"});
  r.git({"commit", "-q", "-m", "big"});
  auto m = materialize_virtual_path(r.vp("HEAD", "big.bin"), false);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error(), CoreError::too_large("Git 对象体积 (67108865 B) 超过 64 MB 限制 / Git object exceeds 64 MB limit"));
}

TEST(VpathCache, EvictionKeepsHeldBlobs) {
  auto first = store_virtual_blob("k0", "txt", "zero");
  ASSERT_TRUE(first);
  fs::path p0 = (*first)->path;
  auto second = store_virtual_blob("k1", "txt", "one");
  fs::path p1 = (*second)->path;
  second->reset();
  // Eight more entries push out both k0 and k1. Nobody holds k1, so its file goes at once; k0 can
  // no longer be looked up, but its file stays until first lets go.
  for (int i = 2; i < 10; ++i) ASSERT_TRUE(store_virtual_blob("k" + std::to_string(i), "txt", "n"));
  EXPECT_EQ(lookup_virtual_blob("k0"), nullptr);
  EXPECT_TRUE(fs::exists(p0));  // still held
  EXPECT_FALSE(fs::exists(p1));
  first->reset();
  EXPECT_FALSE(fs::exists(p0));

  auto k9 = lookup_virtual_blob("k9");
  ASSERT_NE(k9, nullptr);
  fs::remove(k9->path);
  EXPECT_EQ(lookup_virtual_blob("k9"), nullptr);  // a deleted file is not served
}

TEST(ProcessRunner, CapsDrainsAndEnvironment) {
  ProcessSpec s;
  s.program = "sh";
  // Both amounts exceed the usual 64 KiB pipe buffer, so a runner that did not drain the two
  // streams together could hang. The cap counts standard output only: exactly 100000 bytes pass,
  // and 300000 on stderr do not trip it.
  s.args = {"-c", "head -c 100000 /dev/zero; head -c 300000 /dev/zero >&2"};
  auto r = run_process(s, 100000);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->over_cap);
  EXPECT_EQ(r->out.size(), 100000u);
  EXPECT_EQ(r->err.size(), 300000u);
  s.args = {"-c", "head -c 100001 /dev/zero; sleep 5"};
  r = run_process(s, 100000);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->over_cap);

  // The time limit covers the output and the wait; a child past it is killed.
  struct Timed {
    const char* script;
    bool timed_out;
    int exit_code;
    int signal;
  };
  // A death by signal is reported as 128 plus its number: 137 for SIGKILL (9), 143 for SIGTERM
  // (15). The third script closes its output and sleeps on, so the limit must also cover the wait
  // after end of output. What was printed before the kill is kept.
  for (const Timed& c : {Timed{"printf ok; exit 3", false, 3, 0}, Timed{"printf ok; sleep 5", true, 137, 9},
                         Timed{"printf ok; exec >&-; sleep 5", true, 137, 9}, Timed{"kill -TERM $$", false, 143, 15}}) {
    ProcessSpec t;
    t.program = "sh";
    t.args = {"-c", c.script};
    t.discard_stderr = true;
    t.time_limit = std::chrono::milliseconds(300);
    const auto t0 = std::chrono::steady_clock::now();
    auto tr = run_process(t);
    ASSERT_TRUE(tr) << c.script;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3)) << c.script;
    EXPECT_EQ(tr->timed_out, c.timed_out) << c.script;
    EXPECT_EQ(tr->exit_code, c.exit_code) << c.script;
    EXPECT_EQ(tr->term_signal, c.signal) << c.script;
    EXPECT_EQ(tr->out, c.signal == 15 ? "" : "ok") << c.script;
  }

  ::setenv("GIT_DIR", "/elsewhere", 1);
  ProcessSpec g = build_git_command(std::nullopt);
  g.program = "sh";
  // The shell takes git's place to show the environment build_git_command prepares: GIT_DIR is
  // removed although the parent has it set. The final "Cin" is the locale C followed by the input
  // that cat echoes, and cat ends only once its input is closed.
  g.args = {"-c", "printf '%s|%s|%s' \"${GIT_DIR-unset}\" \"$GIT_TERMINAL_PROMPT\" \"$LC_MESSAGES\"; cat"};
  g.stdin_data = "in";
  r = run_process(g);
  ::unsetenv("GIT_DIR");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "unset|0|Cin");

  ProcessSpec missing;
  missing.program = "paravonix-no-such-program";
  auto m = run_process(missing);
  ASSERT_FALSE(m);
  EXPECT_EQ(map_git_spawn_error(m.error()),
            CoreError::not_found("未找到 git 可执行文件，请确认已安装 Git 并加入系统 PATH / git executable not found in PATH"));
}
