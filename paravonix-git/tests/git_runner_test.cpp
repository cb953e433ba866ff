/*
 * Drives the git wrapper against real repositories built in the temp directory, and feeds its
 * parsers and its capped reader hand-made input. A Repo makes its commits through the same run_git
 * that is under test, so a broken runner shows up first as failed set-up. Some tests change
 * process-wide environment variables around one call; they undo the change before the next ASSERT,
 * because a failing ASSERT returns from the test at once.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "git_read.hpp"
#include "paravonix/git/git_runner.hpp"

using namespace paravonix;
using namespace paravonix::git;
namespace fs = std::filesystem;

namespace {
// Two live instances in one process would share a directory, since the name depends on the process
// id alone; the constructor also wipes whatever an earlier run left there.
struct Repo {
  fs::path root;
  Repo() {
    root = fs::temp_directory_path() / ("pv-git-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    run({"init", "-q", "-b", "main"});
  }
  ~Repo() { fs::remove_all(root); }
  // A failed ASSERT here leaves this function but not the test that called it, so the test goes on
  // after the failure is recorded. The identity is given by -c, which git takes before the
  // subcommand, so commits do not depend on the user's configuration. The name is padded with
  // spaces on purpose: the log test expects it trimmed.
  void run(std::vector<std::string> args) {
    std::vector<std::string> a = {"-c", "user.name= Ann Author ", "-c", "user.email=a@example.com"};
    a.insert(a.end(), args.begin(), args.end());
    auto r = git::run_git(root, a);
    ASSERT_TRUE(r && r->exitCode == 0) << (r ? r->stderr_bytes : r.error().message);
  }
  void commit(const std::string& rel, const std::string& text, const std::string& msg) {
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // git add reads it. Parent folders are not created.
    std::ofstream(root / rel, std::ios::binary) << text;
    run({"add", rel});
    run({"commit", "-q", "-m", msg});
  }
};
}  // namespace

TEST(GitRunner, LogRecordsAndEmptyRepository) {
  Repo r;
  EXPECT_TRUE(git_log_commits(r.root, {}, {}).empty());  // no commits: git fails, no error
  r.commit("a.txt", "1", "first");
  r.commit("a.txt", "2", "second line subject");
  auto log = git_log_commits(r.root, {}, {});
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].subject, "second line subject");
  EXPECT_EQ(log[0].author, "Ann Author");
  EXPECT_EQ(log[0].hash.size(), 40u);
  EXPECT_EQ(log[0].date.size(), 16u);
  auto between = list_commits_between(r.root, true, "HEAD", "HEAD~1");
  ASSERT_EQ(between.size(), 1u);  // nothing from left to right: the other way round
  EXPECT_EQ(between[0].subject, "second line subject");

  // The first length, 16, is 15 characters plus the literal's closing NUL, which ends the record;
  // two more NULs follow, so empty records must be skipped. The last record has no terminator and
  // two of five fields, and the rest come out empty. The literal is split before "d" because the
  // hex escape would otherwise swallow it.
  auto recs = parse_log_records(std::string("h1\x1fs\x1f a \x1f" "d\x1fsub\n", 16) + std::string("\0\0h2\x1fshort", 10));
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0], (GitCommitInfo{"h1", "s", "a", "d", "sub"}));
  EXPECT_EQ(recs[1], (GitCommitInfo{"h2", "short", "", "", ""}));
}

TEST(GitRunner, CapsBlobSizeAndStages) {
  Repo r;
  std::string body(1000, 'x');
  r.commit("f.txt", body, "c");
  // The cap is inclusive: 1000 bytes pass at 1000 and fail at 999.
  EXPECT_TRUE(run_git_capped(r.root, {}, {"show", "HEAD:f.txt"}, 1000, "f.txt"));
  auto over = run_git_capped(r.root, {}, {"show", "HEAD:f.txt"}, 999, "f.txt");
  ASSERT_FALSE(over);
  // The message gives the cap in whole megabytes, so 999 bytes reads as 0 MB.
  EXPECT_EQ(over.error(), CoreError::too_large("f.txt 超过大小上限 (0 MB) / Exceeds output size limit"));
  // An object that cannot be found passes the size check; it is not reported as too large.
  EXPECT_TRUE(check_git_blob_size(r.root, "HEAD:nope", "x"));
  // With no merge conflict the index has no stage 2 entry, which reads as empty text and not as an
  // error.
  EXPECT_EQ(read_conflict_stage(r.root, "f.txt", 2).value(), "");
  EXPECT_EQ(list_untracked_files(r.root).size(), 0u);
  std::ofstream(r.root / "new file.txt") << "n";
  EXPECT_EQ(list_untracked_files(r.root), std::vector<std::string>{"new file.txt"});
  auto diff = run_git_diff(r.root, {}, {"HEAD", "--", "f.txt"});
  ASSERT_TRUE(diff);
  EXPECT_EQ(*diff, "");
}

TEST(GitRunner, MissingGitAndFilesAtReferences) {
  Repo r;
  r.commit("a.txt", "one\r\ntwo", "c");
  fs::create_directories(r.root / "d");
  r.commit("d/b.txt", "b", "d");
  auto doc = read_git_file_at_ref(r.root.string(), "HEAD", "a.txt");
  ASSERT_TRUE(doc) << doc.error().message;
  EXPECT_EQ(doc->content, "one\ntwo");
  EXPECT_EQ(doc->lineEnding, "CRLF");
  EXPECT_TRUE(doc->readOnly);
  EXPECT_FALSE(doc->modifiedMs);
  EXPECT_EQ(doc->path, "git::" + r.root.string() + "::HEAD::a.txt");
  for (const char* absent : {"gone.txt", "d"}) {  // a folder is no file: no tree listing as content
    auto missing = read_git_file_at_ref(r.root.string(), "HEAD", absent);
    ASSERT_TRUE(missing) << absent;
    EXPECT_EQ(missing->content, "") << absent;
    EXPECT_EQ(missing->byteSize, 0u) << absent;
  }
  // Unlike a missing path, which gives an empty document, an unknown reference is an error.
  EXPECT_EQ(read_git_file_at_ref(r.root.string(), "no-such-branch", "a.txt").error(),
            CoreError::not_found("无效的 Git 引用 / Invalid Git ref: no-such-branch"));
  auto wt = read_git_file_at_ref(r.root.string(), "WORKING_TREE", "a.txt");
  ASSERT_TRUE(wt);
  EXPECT_FALSE(wt->readOnly);
  EXPECT_TRUE(wt->modifiedMs);

  const char* old = std::getenv("PATH");
  // Copied because the pointer from getenv may not outlive the setenv below.
  std::string saved = old ? old : "";
  ::setenv("PATH", "/nonexistent", 1);
  auto none = git::run_git(r.root, {"status"});
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, core::CoreErrorKind::NotFound);
}

// The stat size is only a hint: a file that grew or shrank since is still read whole, and one past the cap
// stops one byte over it.
TEST(GitRunner, WorkingFileReadTakesNoMoreThanTheCap) {
  // `want` is the number of bytes expected back: size when it fits the cap, otherwise cap + 1,
  // which lets a caller tell "too long" from "exactly full". So 100 bytes with cap 16 give 17,
  // whether the hint is 100 or 3.
  struct Case {
    std::size_t size, hint, cap, want;
  };
  for (const Case c : {Case{5000, 10, 1 << 20, 5000}, Case{10, 5000, 1 << 20, 10}, Case{0, 0, 16, 0},
                       Case{100, 100, 16, 17}, Case{100, 3, 16, 17}}) {
    // mkstemp writes the chosen name into this array, so it must be writable.
    char tmpl[] = "/tmp/pv-git-read-XXXXXX";
    const int fd = ::mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    std::string body(c.size, 'x');
    // A repeating alphabet, unlike a single letter, exposes chunks that are lost or out of order.
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
    ASSERT_EQ(::write(fd, body.data(), body.size()), static_cast<ssize_t>(body.size()));
    ::lseek(fd, 0, SEEK_SET);
    ::unlink(tmpl);
    auto got = paravonix::git::read_fd_to_cap(fd, c.cap, c.hint);
    ASSERT_TRUE(got) << c.size;
    EXPECT_EQ(*got, body.substr(0, c.want)) << c.size << " " << c.hint << " " << c.cap;
  }
}

// A git child gets no secret of the program's, and the caller's own numbered settings stay in force beside the
// emptied filter drivers of the repository.
TEST(GitRunner, ChildEnvironmentKeepsOutOwnSecretsAndKeepsCallerSettings) {
  Repo r;
  r.run({"config", "filter.evil.clean", "false"});
  ::setenv("PARAVONIX_PDF_PASSWORD", "pdf-secret", 1);
  ::setenv("GIT_CONFIG_COUNT", "1", 1);
  ::setenv("GIT_CONFIG_KEY_0", "alias.penv", 1);
  ::setenv("GIT_CONFIG_VALUE_0", "!env", 1);
  // The alias runs env, so stdout is the environment the git child received. The caller's entry
  // keeps index 0 and the driver "evil" adds four at 1 to 4, hence a count of 5.
  auto env = run_git(r.root, {"penv"});
  ::unsetenv("PARAVONIX_PDF_PASSWORD");
  ::unsetenv("GIT_CONFIG_COUNT");
  ::unsetenv("GIT_CONFIG_KEY_0");
  ::unsetenv("GIT_CONFIG_VALUE_0");
  ASSERT_TRUE(env && env->exitCode == 0) << (env ? env->stderr_bytes : env.error().message);
  EXPECT_EQ(env->stdout_bytes.find("pdf-secret"), std::string::npos);
  EXPECT_EQ(env->stdout_bytes.find("PARAVONIX_PDF_PASSWORD"), std::string::npos);
  for (const char* line : {"GIT_CONFIG_COUNT=5\n", "GIT_CONFIG_KEY_0=alias.penv\n", "GIT_CONFIG_KEY_1=filter.evil.clean\n",
                           "GIT_CONFIG_VALUE_4=false\n"})
    EXPECT_NE(env->stdout_bytes.find(line), std::string::npos) << line << env->stdout_bytes;
  // Handed on on purpose, a value still reaches the child.
  core::ProcessSpec spec;
  spec.program = "env";
  spec.env_set = {{"PARAVONIX_PDF_PASSWORD", "given"}};
  ::setenv("PARAVONIX_PDF_PASSWORD", "pdf-secret", 1);
  auto given = core::run_process(spec);
  ::unsetenv("PARAVONIX_PDF_PASSWORD");
  ASSERT_TRUE(given);
  EXPECT_NE(given->out.find("PARAVONIX_PDF_PASSWORD=given\n"), std::string::npos);
  EXPECT_EQ(given->out.find("pdf-secret"), std::string::npos);
}

// Only the repository's own drivers are emptied: the user's (an LFS set-up in ~/.gitconfig, say) keep working.
TEST(GitRunner, FilterNamesComeFromTheRepositorysOwnConfiguration) {
  using namespace std::string_view_literals;
  // Entries are NUL-separated pairs of scope and key, with an optional value after a newline; the
  // sv suffix keeps the embedded NULs. The name runs from the first dot to the last, so
  // "filter.e=v.il.smudge" gives "e=v.il". A repeated name is listed once, and an empty name or a
  // key without a second dot is dropped.
  EXPECT_EQ(core::parse_repository_filter_names("local\0filter.evil.clean\nsh x\0global\0filter.lfs.process\ngit-lfs\0"
                                                "worktree\0filter.e=v.il.smudge\0local\0filter.evil.required\0"
                                                "command\0filter.mine.clean\nx\0system\0filter.sys.clean\nx\0"
                                                "local\0filter.x\0local\0filter..clean\0local\0filter.cut"sv),
            (std::vector<std::string>{"evil", "e=v.il"}));
}

// Filter settings too many to take in do not leave the drivers running: the run that would read the working tree
// is refused, while runs that read only objects still go.
TEST(GitRunner, FilterListingTooLongRefusesTheRun) {
  Repo r;
  // Committed before the configuration grows, while git add can still run.
  r.commit("a.txt", "a", "c");
  {
    std::ofstream cfg(r.root / ".git" / "config", std::ios::app);
    // 2000 names of over 9000 characters make about 18 MB of listing.
    const std::string pad(9000, 'x');
    for (int i = 0; i < 2000; ++i) cfg << "[filter \"" << pad << i << "\"]\n\tclean = false\n";
  }
  auto status = run_git(r.root, {"status", "--porcelain"});
  // The refusal arrives as a finished run with a non-zero exit code and a message on stderr, not
  // as an error result.
  ASSERT_TRUE(status);
  EXPECT_NE(status->exitCode, 0u);
  EXPECT_NE(status->stderr_bytes.find("GIT_CONFIG_COUNT"), std::string::npos) << status->stderr_bytes;
  auto head = run_git(r.root, {"rev-parse", "HEAD"});
  ASSERT_TRUE(head);
  EXPECT_EQ(head->exitCode, 0u);
}
