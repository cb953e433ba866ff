// A writer run as nobody onto a name in a shared sticky folder (1777) where another user planted a link to a file of
// nobody's: every writer refuses, as the kernel's rule for such links has it, and writes nothing; the caller's own
// link there is still followed.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "paravonix/core/json.hpp"
#include "paravonix/core/process.hpp"
#include "state_test_util.hpp"

namespace core = paravonix::core;
namespace fs = std::filesystem;

namespace {

// The setpriv arguments below spell 65534 out as text, so change both together. The other uid must
// not be root either: root owns the shared folder, and the kernel's rule lets a link pass when its
// owner also owns the folder.
constexpr uid_t kNobody = 65534, kSomeoneElse = 65533;
// The command line shows the half of the locale (English here); the commands answer with both.
constexpr std::string_view kRefused = "Refusing to follow another user's symlink in a shared sticky folder: ";

// Returns a quoted JSON string, ready to be spliced into the raw argument text.
std::string q(const fs::path& p) { return core::json::to_json(p.string()); }

}  // namespace

TEST(StickyLinks, AnotherUsersLinkInAStickyFolderIsNeverFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "links of other users are made by root";
  if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv missing";
  pvtest::TempDir tmp;
  const fs::path d = fs::canonical(tmp.path());
  // The child runs as nobody and has to pass through this folder to reach the inputs and the link.
  ASSERT_EQ(::chmod(d.c_str(), 0755), 0);
  const fs::path shared = d / "shared", mine = d / "private", home = d / "home";
  for (const auto& f : {shared, mine, home}) fs::create_directories(f);
  // Set by chmod because the umask would trim a mode given at creation; the rule needs both the
  // sticky bit and world write.
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  pvtest::spit(d / "in/a.txt", "one\ntwo\n");
  pvtest::spit(d / "in/base.txt", "one\ntwo\n");
  pvtest::spit(d / "in/b.txt", "one\nTWO\n");
  pvtest::spit(d / "in/p.patch", "--- a.txt\n+++ a.txt\n@@ -1,2 +1,2 @@\n one\n-two\n+2\n");
  // Nobody may write here directly, so a refusal comes from the link's owner and not from plain
  // permissions.
  for (const auto& f : {mine, home}) {
    ASSERT_EQ(::chown(f.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod(f.c_str(), 0700), 0);
  }
  const fs::path victim = mine / "victim.html", link = shared / "report.html";
  const std::string in = (d / "in").string() + "/";

  struct Writer {
    const char* name;
    std::string program;
    std::vector<std::string> args;
  };
  const std::string invoke = std::string(PARAVONIX_BIN_DIR) + "/paravonix-invoke",
                    cli = std::string(PARAVONIX_BIN_DIR) + "/paravonix";
  const std::vector<Writer> writers = {
      {"write_report_file_cmd", invoke,
       {"write_report_file_cmd", R"({"path": )" + q(link) + R"(, "content": "<html>report</html>"})"}},
      {"save_text_file_cmd", invoke,
       {"save_text_file_cmd", R"({"path": )" + q(link) + R"(, "content": "saved\n", "encoding": "UTF-8",
                                  "lineEnding": "LF", "withBom": false})"}},
      {"--report", cli, {"--report", link.string(), in + "a.txt", in + "b.txt"}},
      {"--merge --output", cli, {"--merge", in + "a.txt", in + "base.txt", in + "b.txt", "--output", link.string()}},
      {"--apply-patch --output", cli, {"--apply-patch", in + "p.patch", in + "a.txt", "--output", link.string()}},
  };
  for (const auto& w : writers) {
    SCOPED_TRACE(w.name);
    for (const uid_t owner : {kSomeoneElse, kNobody}) {
      SCOPED_TRACE(owner == kNobody ? "the caller's own link" : "another user's link");
      // Removes the link itself, not its target; the victim is then refilled, as the previous pass
      // may have changed it.
      fs::remove(link);
      pvtest::spit(victim, "victim");
      // Root wrote the file, so it is handed over; otherwise the own-link pass could fail on
      // permissions.
      ASSERT_EQ(::chown(victim.c_str(), kNobody, kNobody), 0);
      fs::create_symlink(victim, link);
      // chown would follow the link and change the victim's owner instead.
      ASSERT_EQ(::lchown(link.c_str(), owner, owner), 0);
      core::ProcessSpec s;
      s.program = "/usr/bin/setpriv";
      s.args = {"--reuid=65534", "--regid=65534", "--clear-groups", w.program};
      s.args.insert(s.args.end(), w.args.begin(), w.args.end());
      s.cwd = d;
      // Both variables outrank LANG and could switch the message away from the English half that
      // kRefused holds.
      s.env_unset = {"LC_ALL", "LC_MESSAGES"};
      s.env_set = {{"LANG", "C.UTF-8"}, {"HOME", home.string()}, {"XDG_DATA_HOME", (home / "xdg").string()},
                   {"XDG_RUNTIME_DIR", (home / "run").string()}};
      s.time_limit = std::chrono::seconds(60);
      const auto r = core::run_process(s);
      ASSERT_TRUE(r);
      // A writer that renamed a new file over the name would have replaced the link.
      EXPECT_TRUE(fs::is_symlink(link));
      std::size_t names = 0;
      // One entry is the link itself; a temporary left beside it would make two.
      for ([[maybe_unused]] const auto& e : fs::directory_iterator(shared)) ++names;
      EXPECT_EQ(names, 1u);
      if (owner == kNobody) {
        EXPECT_EQ(r->exit_code, 0) << r->out << r->err;
        // The five writers produce different contents, so a change is all they have in common.
        EXPECT_NE(pvtest::slurp(victim), "victim");
      } else {
        EXPECT_NE(r->exit_code, 0) << r->out;
        EXPECT_NE((r->out + r->err).find(std::string(kRefused) + link.string()), std::string::npos) << r->out << r->err;
        EXPECT_EQ(pvtest::slurp(victim), "victim");
      }
    }
  }
}
