// A repository that names programs of its own (filters, signature checkers, fsmonitor, hooks, diff programs,
// pagers): no reading command and no git report of the command line runs one, while plain git does.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli_process_util.hpp"
#include "commands/registry.hpp"
#include "paravonix/core/json.hpp"
#include "state_test_util.hpp"

namespace pa = paravonix::app;
namespace fs = std::filesystem;

namespace {

constexpr const char* kGit = "git -c user.name=T -c user.email=t@example.invalid ";

struct Hostile {
  const char* name;
  // Run in the repository with $BIN naming the folder of programs, each of which notes its name in the marker.
  std::string setup;
  // Plain git doing what runs the programs.
  std::string proof;
};

// The armour of each signature kind git verifies, as a commit header.
std::string signature_header(const std::string& kind) {
  return "gpgsig -----BEGIN " + kind + "-----\n \n AAAA\n -----END " + kind + "-----";
}

struct HostileRepo {
  pvtest::TempDir dir;
  fs::path repo = dir.path() / "repo";
  fs::path bin = dir.path() / "bin";
  fs::path marker = dir.path() / "marker";

  pvtest::EnvPairs env() const { return {{"BIN", bin.string()}, {"GIT_CONFIG_NOSYSTEM", "1"}}; }
  std::string sh(const std::string& cmd) const {
    auto r = pvtest::run_shell(repo, cmd, env());
    EXPECT_EQ(r.exit_code, 0) << cmd << "\n" << r.err;
    return r.out;
  }
  // Signs HEAD again with a made-up signature of `kind`: enough for git to hand it to the checker.
  void sign_head(const std::string& kind) const {
    std::string c = sh("git cat-file commit HEAD");
    c.insert(c.find("\n\n"), "\n" + signature_header(kind));
    pvtest::spit(repo / ".commit", c);
    sh("git update-ref HEAD \"$(git hash-object -t commit -w .commit)\" && rm .commit");
  }
  HostileRepo() {
    fs::create_directories(repo);
    fs::create_directories(bin);
    for (const char* role : {"clean", "smudge", "process", "gpg", "gpgssh", "gpgx509", "fsmonitor", "hook",
                             "extdiff", "drvdiff", "textconv", "pager"}) {
      // A filter passes its input on; a signature checker takes the payload git writes to it (leaving it unread
      // would end git with SIGPIPE, now or then); everything else just leaves its mark.
      const std::string body = "#!/bin/sh\necho " + std::string(role) + " >> '" + marker.string() +
                               "'\ncase " + role + " in clean|smudge|textconv) exec cat \"$@\";; gpg|gpgssh|gpgx509) cat >/dev/null;; esac\nexit 0\n";
      pvtest::spit(bin / role, body);
      fs::permissions(bin / role, fs::perms::owner_all);
    }
    sh(std::string(kGit) + "init -q -b main && printf 'one\\ntwo\\n' > a.txt && printf 'b\\n' > b.txt && " + kGit +
       "add . && " + kGit + "commit -qm one");
    sign_head("SSH SIGNATURE");
    sh("git branch side");
    sh("printf 'one\\n2\\n' > a.txt && " + std::string(kGit) + "commit -qam two");
    sign_head("SIGNED MESSAGE");
    sh("printf 'b2\\n' > b.txt && " + std::string(kGit) + "commit -qam three");
    sign_head("PGP SIGNATURE");
    // Changes in the working tree and the index, and an untracked file, for every command to read.
    sh("printf 'one\\n2\\nthree\\n' > a.txt && printf 'b3\\n' > b.txt && git add b.txt && printf 'b4\\n' > b.txt && "
       "printf 'u\\n' > u.txt");
  }
};

const std::vector<Hostile>& hostile_settings() {
  static const std::vector<Hostile> rows = {
      {"filter clean", "echo '* filter=evil' > .gitattributes && git config filter.evil.clean \"$BIN/clean\"",
       "git diff HEAD"},
      {"filter smudge", "echo '* filter=evil' > .gitattributes && git config filter.evil.smudge \"$BIN/smudge\"",
       "rm a.txt && git checkout -- a.txt"},
      {"filter process, required",
       "echo '* filter=evil' > .gitattributes && git config filter.evil.process \"$BIN/process\" && "
       "git config filter.evil.required true",
       "git diff HEAD || true"},
      // A driver name holding "=" and ".", which "-c name=value" could not carry; set in the repository's own
      // attributes file.
      {"filter with an odd name",
       "echo '* filter=e=v.il' > .git/info/attributes && git config 'filter.e=v.il.clean' \"$BIN/clean\"",
       "git diff HEAD"},
      {"filter in an included file",
       "echo '* filter=inc' > .gitattributes && printf '[filter \"inc\"]\\n\\tclean = %s/clean\\n' \"$BIN\" > "
       ".git/extra.cfg && git config include.path extra.cfg",
       "git diff HEAD"},
      {"log.showSignature with gpg.program",
       "git config log.showSignature true && git config gpg.program \"$BIN/gpg\"", "git log"},
      {"log.showSignature with gpg.ssh.program",
       "git config log.showSignature true && git config gpg.ssh.program \"$BIN/gpgssh\" && : > .git/signers && "
       "git config gpg.ssh.allowedSignersFile \"$PWD/.git/signers\"",
       "git log"},
      {"log.showSignature with gpg.x509.program",
       "git config log.showSignature true && git config gpg.x509.program \"$BIN/gpgx509\"", "git log"},
      {"fsmonitor", "git config core.fsmonitor \"$BIN/fsmonitor\"", "git status"},
      // A submodule with changes of its own, whose configuration names a filter: git would run git in it.
      {"a submodule's own filter",
       std::string("git init -q -b main sub && cd sub && echo s > s.txt && git add s.txt && ") + kGit +
           "commit -qm s && cd .. && git add sub 2>/dev/null && " + kGit +
           "commit -qm sub -- sub && cd sub && echo '* filter=evil' > .gitattributes && "
           "git config filter.evil.clean \"$BIN/clean\" && echo t > s.txt",
       "git status"},
      {"hooks",
       "for h in pre-commit post-commit post-checkout post-index-change reference-transaction pre-auto-gc; do "
       "printf '#!/bin/sh\\n\"%s/hook\"\\n' \"$BIN\" > .git/hooks/$h && chmod +x .git/hooks/$h; done",
       std::string(kGit) + "commit -q --allow-empty -m proof"},
      {"diff.external", "git config diff.external \"$BIN/extdiff\"", "git diff HEAD"},
      {"diff driver command", "echo '* diff=drv' > .gitattributes && git config diff.drv.command \"$BIN/drvdiff\"",
       "git diff HEAD"},
      {"textconv", "echo '* diff=tc' > .gitattributes && git config diff.tc.textconv \"$BIN/textconv\"",
       "git diff HEAD"},
      // git pages only onto a terminal: the proof gets one.
      {"pager",
       "git config core.pager \"$BIN/pager\" && for c in log diff show status blame; do git config pager.$c "
       "\"$BIN/pager\"; done",
       "python3 -c 'import pty; pty.spawn([\"git\", \"log\", \"-1\"])' < /dev/null"},
  };
  return rows;
}

}  // namespace

TEST(GitHostileRepo, NoProgramOfTheRepositoryRuns) {
  for (const Hostile& row : hostile_settings()) {
    SCOPED_TRACE(row.name);
    HostileRepo h;
    h.sh(row.setup);
    pa::AppState state;
    state.file_watch = pa::make_file_watch_state();
    pa::CommandTable table;
    pa::register_git_commands(table);
    table.set_state_provider([&state] { return &state; });
    const std::string repo = paravonix::core::json::to_json(h.repo.string());
    const std::string r = "{\"repoRoot\":" + repo;
    const std::vector<std::pair<const char*, std::string>> calls = {
        {"inspect_git_repo_cmd", "{\"path\":" + repo + "}"},
        {"get_git_status_entries_cmd", r + "}"},
        {"read_git_file_content_cmd", r + ",\"gitRef\":\"WORKING_TREE\",\"relPath\":\"a.txt\"}"},
        {"read_git_file_content_cmd", r + ",\"gitRef\":\"INDEX\",\"relPath\":\"b.txt\"}"},
        {"read_git_file_content_cmd", r + ",\"gitRef\":\"HEAD\",\"relPath\":\"a.txt\"}"},
        {"compare_git_refs_cmd", r + ",\"leftRef\":\"HEAD\",\"rightRef\":\"WORKING_TREE\"}"},
        {"compare_git_refs_cmd", r + ",\"leftRef\":\"INDEX\",\"rightRef\":\"WORKING_TREE\"}"},
        {"compare_git_refs_cmd", r + ",\"leftRef\":\"HEAD\",\"rightRef\":\"INDEX\"}"},
        {"compare_git_refs_cmd", r + ",\"leftRef\":\"side\",\"rightRef\":\"main\"}"},
        {"compare_git_refs_merge_base_cmd", r + ",\"leftRef\":\"side\",\"rightRef\":\"main\"}"},
        {"find_git_merge_base_cmd", r + ",\"leftRef\":\"side\",\"rightRef\":\"main\"}"},
        {"compare_git_commit_cmd", r + ",\"commitHash\":\"HEAD\"}"},
        {"export_git_diff_patch_cmd", r + ",\"leftRef\":\"HEAD\",\"rightRef\":\"WORKING_TREE\"}"},
        {"export_git_diff_patch_cmd", r + ",\"leftRef\":\"side\",\"rightRef\":\"main\"}"},
        {"save_git_diff_patch_cmd", r + ",\"leftRef\":\"HEAD\",\"rightRef\":\"WORKING_TREE\",\"path\":" +
                                        paravonix::core::json::to_json((h.dir.path() / "saved.patch").string()) + "}"},
        {"search_git_commits_cmd", r + ",\"query\":\"\",\"allRefs\":true,\"maxCount\":10}"},
        {"search_git_commits_cmd", r + ",\"query\":\"t\",\"allRefs\":false,\"maxCount\":10}"},
        {"get_git_file_history_cmd", r + ",\"relPath\":\"a.txt\",\"maxCount\":10}"},
        {"get_git_file_blame_cmd", r + ",\"gitRef\":\"WORKING_TREE\",\"relPath\":\"a.txt\"}"},
        {"get_git_file_blame_cmd", r + ",\"gitRef\":\"INDEX\",\"relPath\":\"b.txt\"}"},
        {"get_git_file_blame_cmd", r + ",\"gitRef\":\"HEAD\",\"relPath\":\"a.txt\"}"},
        {"read_git_conflict_stages_cmd", r + ",\"relPath\":\"a.txt\"}"},
    };
    for (const auto& [name, args] : calls) {
      auto reply = table.call_json(name, args);
      EXPECT_TRUE(reply.ok) << name << " " << args << ": " << reply.text;
      EXPECT_FALSE(fs::exists(h.marker)) << name << " " << args << " ran " << pvtest::slurp(h.marker);
      fs::remove(h.marker);
    }
    for (std::vector<std::string> args : {std::vector<std::string>{"repo", "HEAD"},
                                          std::vector<std::string>{"repo", "side", "main"},
                                          std::vector<std::string>{"repo", "side...main"}}) {
      for (const char* report : {"r.patch", "r.html"}) {
        std::vector<std::string> cli = {"--kind", "git", "--report", report};
        cli.insert(cli.end(), args.begin(), args.end());
        auto run = pvtest::run_paravonix(h.dir.path(), cli, h.env());
        EXPECT_EQ(run.exit_code, 0) << args[1] << " " << report << ": " << run.err;
        EXPECT_FALSE(fs::exists(h.marker)) << args[1] << " " << report << " ran " << pvtest::slurp(h.marker);
        fs::remove(h.marker);
      }
    }
    // The fixture is hostile indeed: git itself runs the program.
    h.sh(row.proof);
    EXPECT_TRUE(fs::exists(h.marker)) << row.proof;
  }
}

// What the user asks to write runs the repository's filters as git does.
TEST(GitHostileRepo, StageAndCheckoutRunFiltersAsGitDoes) {
  HostileRepo h;
  h.sh("echo '* filter=up' > .gitattributes && git config filter.up.clean 'tr a-z A-Z' && "
       "git config filter.up.smudge 'tr A-Z a-z'");
  pa::AppState state;
  state.file_watch = pa::make_file_watch_state();
  pa::CommandTable table;
  pa::register_git_commands(table);
  table.set_state_provider([&state] { return &state; });
  const std::string r = "{\"repoRoot\":" + paravonix::core::json::to_json(h.repo.string());
  ASSERT_TRUE(table.call_json("stage_git_file_cmd", r + ",\"relPath\":\"a.txt\"}").ok);
  EXPECT_EQ(h.sh("git cat-file blob :a.txt"), "ONE\n2\nTHREE\n");
  ASSERT_TRUE(table.call_json("checkout_git_file_cmd", r + ",\"sourceRef\":\"INDEX\",\"relPath\":\"a.txt\"}").ok);
  EXPECT_EQ(pvtest::slurp(h.repo / "a.txt"), "one\n2\nthree\n");
}
