/*
 * Covers the way from a raw argument list to a launch decision: options are dropped, paths are
 * made absolute by text alone, a session kind is chosen, and the outcome is an exit, a headless
 * run or a desktop start. Some answers depend on what exists on disk, so those tests make real
 * entries in a temporary folder, while the others use literal paths. The triage tests replace the
 * contact with a running instance by a callback in TriageEnv, so that a forward can be counted,
 * captured or refused without a second process. One env serves several calls in a row, so each
 * expectation depends on the hooks set before it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "lib/launch.hpp"

namespace pa = paravonix::app;
namespace fs = std::filesystem;
using paravonix::core::SessionKind;
using Args = std::vector<std::string>;

namespace {
// The process id keeps parallel test processes apart and the object's address keeps two live
// objects of one process apart.
struct TempDir {
  fs::path path;
  TempDir() {
    path = fs::temp_directory_path() / ("pv-launch-" + std::to_string(::getpid()) + "-" +
                                        std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
};
// The temporary stream is destroyed at the end of the statement, so the file is closed and on disk
// when this returns.
void touch(const fs::path& p) { std::ofstream(p) << "x"; }
}  // namespace

TEST(Launch, AbsolutizeIsLexical) {
  const std::optional<fs::path> cwd = fs::path("/home/u/work");
  EXPECT_EQ(pa::absolutize_path("a/./b/../c.txt", cwd), "/home/u/work/a/c.txt");
  // Three of the four ".." use up home, u and work, and the fourth stays after the root.
  // std::filesystem's lexically_normal would drop it and give "/x", so it cannot simply replace
  // this logic.
  EXPECT_EQ(pa::absolutize_path("../../../../x", cwd), "/../x");
  EXPECT_EQ(pa::absolutize_path("/abs//p/", cwd), "/abs/p");
  // Without a working folder the result stays relative: "rel" cancels the first ".." and the
  // second is kept in front.
  EXPECT_EQ(pa::absolutize_path("rel/../../x", std::nullopt), "../x");
}

TEST(Launch, GatherSkipsOptionsAndTheirValues) {
  TempDir t;
  touch(t.path / "a.txt");
  touch(t.path / "-dash");
  const std::optional<fs::path> cwd = t.path;
  const auto p = [&](const char* n) { return (t.path / n).string(); };
  // "text" names nothing in the folder, so it is taken as the value of --kind and dropped. "b.txt"
  // does not exist either, but it does not follow an option and is kept.
  EXPECT_EQ(pa::gather_launch_paths({"--kind", "text", "a.txt", "b.txt"}, cwd), (Args{p("a.txt"), p("b.txt")}));
  // The value after an option is kept when it names something that exists.
  EXPECT_EQ(pa::gather_launch_paths({"--kind", "a.txt", "b"}, cwd), (Args{p("a.txt"), p("b")}));
  // "-dash" is kept because a file of that name exists, while the next two dashed words name
  // nothing. After "--" each word is a path, even "--report".
  EXPECT_EQ(pa::gather_launch_paths({"-dash", "-nope", "-psn_0_42", "--", "--report", "x"}, cwd),
            (Args{p("-dash"), p("--report"), p("x")}));
  // An option with "=" carries its value already, so it must not swallow the "x" behind it.
  EXPECT_EQ(pa::gather_launch_paths({"--opt=v", "x"}, cwd), (Args{p("x")}));
}

TEST(Launch, BuildLaunchArgsKinds) {
  TempDir t;
  fs::create_directories(t.path / "d1");
  fs::create_directories(t.path / "d2");
  touch(t.path / "f.txt");
  const std::string d1 = (t.path / "d1").string(), d2 = (t.path / "d2").string(), f = (t.path / "f.txt").string();

  // The file does not exist, so the name alone decides, in either letter case. A lone patch goes
  // to the right and leaves the left side empty for the target.
  auto one_patch = pa::build_launch_args({"/x/fix.PATCH"});
  ASSERT_TRUE(one_patch);
  EXPECT_EQ(one_patch->kind, SessionKind::patchApply);
  EXPECT_EQ(one_patch->leftPath, "");
  EXPECT_EQ(one_patch->rightPath, "/x/fix.PATCH");

  auto one_dir = pa::build_launch_args({d1});
  EXPECT_EQ(one_dir->kind, SessionKind::folderCompare);
  EXPECT_EQ(one_dir->leftPath, d1);
  EXPECT_EQ(one_dir->rightPath, "");

  EXPECT_EQ(pa::build_launch_args({"a.txt", "b.diff"})->kind, SessionKind::patchApply);
  // A patch beside another patch is a comparison of the two, not an application of one.
  EXPECT_NE(pa::build_launch_args({"a.diff", "b.diff"})->kind, SessionKind::patchApply);
  EXPECT_EQ(pa::build_launch_args({d1, d2, f})->kind, SessionKind::folderMerge);
  EXPECT_EQ(pa::build_launch_args({f, f})->kind, SessionKind::textCompare);
  EXPECT_EQ(pa::build_launch_args({d1, d2})->kind, SessionKind::folderCompare);

  // The order is left, right, base, output; a fifth path does not shift the first four.
  auto five = pa::build_launch_args({"a", "b", "c", "d", "e"});
  EXPECT_EQ(five->basePath, "c");
  EXPECT_EQ(five->outputPath, "d");
  EXPECT_FALSE(pa::build_launch_args({}));

  // A leading dot starts a hidden name and not an extension, as std::filesystem sees it.
  EXPECT_FALSE(pa::is_patch_file_path("/x/.patch"));
  EXPECT_TRUE(pa::is_patch_file_path("a.Diff"));
}

// A server's path stays as typed (made absolute it would name a local file); beside a folder, or naming one by its
// text, it opens the folder compare, which reads remote roots.
TEST(Launch, RemotePathsStayAsTypedAndOpenTheFolderCompare) {
  TempDir t;
  fs::create_directories(t.path / "d");
  touch(t.path / "f.txt");
  const std::string d = (t.path / "d").string(), f = (t.path / "f.txt").string();
  EXPECT_EQ(pa::absolutize_path("remote://p1/", fs::path("/w")), "remote://p1/");
  EXPECT_EQ(pa::gather_launch_paths({d, "remote://p1/a b"}, fs::path("/w")), (Args{d, "remote://p1/a b"}));
  struct Case {
    Args paths;
    SessionKind kind;
  };
  // A remote path counts as a folder when it ends in a slash, is a bare root or stands beside a
  // local folder. Beside the local file f, "x.txt" is compared as text.
  const std::vector<Case> cases{
      {{d, "remote://p1/"}, SessionKind::folderCompare},
      {{d, "remote://p1/sub"}, SessionKind::folderCompare},
      {{"remote://p1/x", d}, SessionKind::folderCompare},
      {{"remote://p1"}, SessionKind::folderCompare},
      {{"remote://p1/a/", "remote://p2/"}, SessionKind::folderCompare},
      {{f, "remote://p1/x.txt"}, SessionKind::textCompare},
  };
  for (const auto& c : cases) {
    auto a = pa::build_launch_args(c.paths);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->kind, c.kind) << c.paths.back();
    EXPECT_EQ(a->leftPath, c.paths[0]);
  }
}

TEST(Launch, TriageDecisions) {
  // Both variables are captured by reference, so the test can turn the instance's answer from yes
  // to no between calls.
  int forwards = 0;
  bool accept = true;
  pa::TriageEnv env;
  env.cwd = fs::path("/w");
  env.forward = [&](const pa::CliLaunchArgs&) {
    ++forwards;
    return accept;
  };
  // A plain start never asks a running instance.
  auto d = pa::triage_launch({}, env);
  ASSERT_TRUE(std::holds_alternative<pa::StartDesktop>(d));
  EXPECT_FALSE(std::get<pa::StartDesktop>(d).launch);
  EXPECT_EQ(forwards, 0);

  EXPECT_TRUE(std::holds_alternative<pa::RunHeadless>(pa::triage_launch({"--report=o.html", "a", "b"}, env)));

  d = pa::triage_launch({"a.txt", "b.txt"}, env);
  EXPECT_EQ(std::get<pa::ExitNow>(d).code, 0);
  // Still one after two calls with paths, which shows that the headless start before it did not
  // ask the instance.
  EXPECT_EQ(forwards, 1);

  // When the instance refuses, this process must open the window itself and keep the paths, now
  // absolute against /w.
  accept = false;
  d = pa::triage_launch({"a.txt", "b.txt"}, env);
  ASSERT_TRUE(std::holds_alternative<pa::StartDesktop>(d));
  EXPECT_EQ(std::get<pa::StartDesktop>(d).launch->leftPath, "/w/a.txt");

  // Switches without their entry points behave as "nothing registered".
  EXPECT_EQ(std::get<pa::ExitNow>(pa::triage_launch({"--register-context-menu"}, env)).code, 1);
  EXPECT_EQ(std::get<pa::ExitNow>(pa::triage_launch({"--shell-select-left"}, env)).code, 0);
  EXPECT_EQ(std::get<pa::ExitNow>(pa::triage_launch({"--shell-compare-with-left"}, env)).code, 0);
  std::string locale;
  // No locale is given on the command line, so what the hook receives is the switch's own default.
  env.hooks.register_context_menu = [&](const std::string& l) {
    locale = l;
    return true;
  };
  EXPECT_EQ(std::get<pa::ExitNow>(pa::triage_launch({"--register-context-menu"}, env)).code, 0);
  EXPECT_EQ(locale, "zh-CN");
  // Explorer-style selections: the paths are normalised and forwarded as one request.
  std::vector<pa::CliLaunchArgs> sent;
  env.forward = [&](const pa::CliLaunchArgs& a) {
    sent.push_back(a);
    return true;
  };
  // Spaces and quotes around a path are stripped and the empty argument is dropped. /tmp may be a
  // link on some systems, hence the canonical form in the expectation.
  EXPECT_EQ(std::get<pa::ExitNow>(pa::triage_launch({"--shell-compare", " \"/tmp/\" ", "", "/"}, env)).code, 0);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].leftPath, fs::canonical("/tmp").string());
  EXPECT_EQ(sent[0].rightPath, "/");
  EXPECT_EQ(sent[0].kind, SessionKind::folderCompare);
  env.hooks.read_saved_left_path = [] { return std::optional<std::string>("/saved/left.txt"); };
  pa::triage_launch({"--shell-compare-with-left", "/"}, env);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].leftPath, "/saved/left.txt");
  EXPECT_EQ(sent[1].rightPath, "/");
  // --shell-compare with only blanks is an ordinary start.
  d = pa::triage_launch({"--shell-compare", "  ", ""}, env);
  ASSERT_TRUE(std::holds_alternative<pa::StartDesktop>(d));
  EXPECT_FALSE(std::get<pa::StartDesktop>(d).launch);
  EXPECT_EQ(sent.size(), 2u);
}

TEST(Launch, KindOptionReachesTheInterface) {
  pa::TriageEnv env;
  env.cwd = fs::path("/w");
  // A refused forward makes each start end as StartDesktop; with any other result std::get below
  // would throw.
  env.forward = [](const pa::CliLaunchArgs&) { return false; };
  const auto start = [&](const Args& a) { return std::get<pa::StartDesktop>(pa::triage_launch(a, env)).launch; };

  // A Git start keeps the reference expression as typed instead of making it a path.
  auto g = start({"--kind", "git", "repo", " main...feature "});
  ASSERT_TRUE(g);
  EXPECT_EQ(g->kind, SessionKind::gitCompare);
  EXPECT_EQ(g->leftPath, "/w/repo");
  EXPECT_EQ(g->rightPath, "main...feature");
  // The option may also follow the path, and its value is matched without regard to case.
  g = start({"/r/x", "-k", "GIT"});
  ASSERT_TRUE(g);
  EXPECT_EQ(g->kind, SessionKind::gitCompare);
  EXPECT_EQ(g->leftPath, "/r/x");
  EXPECT_EQ(g->rightPath, "");

  // Other kinds override the detection; an unknown word leaves it alone.
  auto h = start({"--kind=hex", "a.txt", "b.txt"});
  ASSERT_TRUE(h);
  EXPECT_EQ(h->kind, SessionKind::hexCompare);
  EXPECT_EQ(h->rightPath, "/w/b.txt");
  auto t = start({"-k", "document", "a.docx", "b.docx"});
  ASSERT_TRUE(t);
  EXPECT_EQ(t->kind, SessionKind::textCompare);
  EXPECT_EQ(t->leftPath, "/w/a.docx");
  EXPECT_EQ(pa::launch_kind_option({"--kind", "nonsense"}), std::nullopt);
  // Behind "--" the word --kind is a path, so no kind is found.
  EXPECT_EQ(pa::launch_kind_option({"--", "--kind", "git"}), std::nullopt);
}
