// File-manager entries, the remembered left side, selection batching and Git's tool settings.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "lib/launch.hpp"
#include "paravonix/core/process.hpp"
#include "shell_integration/context_menu.hpp"
#include "shell_integration/git_tool.hpp"
#include "shell_integration/instance.hpp"
#include "shell_integration/pending_opens.hpp"
#include "shell_integration/shell_batch.hpp"
#include "shell_integration/shell_dir.hpp"
#include "state_test_util.hpp"

namespace pa = paravonix::app;
namespace core = paravonix::core;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A file that does not exist reads as an empty string, which the polling loop further down relies
// on.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs a program with a limit of 20 seconds. If the run itself fails, the test is marked as failed
// and an empty output is returned, so callers can go on to their own checks without testing for an
// error.
core::ProcessOutput run(const std::string& program, std::vector<std::string> args,
                        std::vector<std::pair<std::string, std::string>> env = {},
                        std::optional<fs::path> cwd = std::nullopt) {
  core::ProcessSpec s;
  s.program = program;
  s.args = std::move(args);
  s.env_set = std::move(env);
  s.cwd = cwd;
  s.time_limit = 20s;
  auto r = core::run_process(s);
  EXPECT_TRUE(r) << program;
  return r ? *r : core::ProcessOutput{};
}

bool have(const char* tool) { return run("sh", {"-c", std::string("command -v ") + tool}).exit_code == 0; }

// A stand-in for the program that records its arguments, one per line, and the first lines of the files named.
fs::path make_recorder(const fs::path& dir, const fs::path& out) {
  fs::create_directories(dir);
  const fs::path exe = dir / "paravonix";
  // The script first empties the output file, so it holds one start only. For an argument that is
  // a regular file it adds a second line, "  = " and the file's first line, which proves that the
  // path arrived whole and could be opened.
  std::ofstream(exe) << "#!/bin/sh\n: > '" << out.string() << "'\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '"
                     << out.string() << "'; [ -f \"$a\" ] && head -n1 \"$a\" | sed 's/^/  = /' >> '" << out.string()
                     << "'; done\nexit 0\n";
  ::chmod(exe.c_str(), 0755);
  return exe;
}

struct Menu : ::testing::Test {
  pvtest::TempDir tmp;
  pa::ShellMenuPlaces at;
  // Only the paths are set here. The folders do not exist yet, so a test can check that nothing
  // was written.
  void SetUp() override { at = {tmp.path() / "data", tmp.path() / "state" / "paravonix"}; }
  // Returns the sorted names of the scripts, since the order of a directory listing is
  // unspecified. The error code turns a folder that does not exist into an empty list.
  std::vector<std::string> nautilus_names() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(at.nautilus_dir(), ec)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
};

}  // namespace

TEST(MenuCaptions, LocalesAndDisplayNames) {
  // A bare language and a language with a region both find their captions, and an unknown one
  // falls back to English. The text {name} is still a placeholder here and is filled in when the
  // entry is written.
  EXPECT_EQ(pa::context_menu_captions("fr").compare, "Comparer avec Paravonix");
  EXPECT_EQ(pa::context_menu_captions("zh-CN").select_left, "Paravonix: 设为左侧对比项");
  EXPECT_EQ(pa::context_menu_captions("xx").compare_with_left, "Paravonix: Compare to \"{name}\"");
  EXPECT_EQ(pa::context_menu_captions("ar-SA").compare, "المقارنة باستخدام Paravonix");
  struct Case { std::string path, name; };
  // The limit is 36 characters. The first name just fits; the second has 33 + 6 + 1 = 40 and is
  // cut to 33 characters plus three dots, which makes 36 again.
  const std::string n36(36, 'a'), n40 = std::string(33, 'b') + "cccccc" + "d";
  // A path that ends in a slash has no last component and is shown in full. The Greek name has 37
  // letters but 74 bytes, so the expected cut after 33 letters shows that characters are counted
  // and that none is split.
  for (const auto& c : std::vector<Case>{{"/data/Reports", "Reports"}, {"/", "/"}, {"/data/dir/", "/data/dir/"},
                                         {"plain", "plain"}, {"/x/" + n36, n36}, {"/x/" + n40, std::string(33, 'b') + "..."},
                                         {"/x/" + std::string(40, 'z') , std::string(33, 'z') + "..."},
                                         {"/x/αβγδεζηθικλμνξοπρστυφχψωαβγδεζηθικλμν", "αβγδεζηθικλμνξοπρστυφχψωαβγδεζηθι..."}}) {
    EXPECT_EQ(pa::shell_display_name(c.path), c.name) << c.path;
  }
}

TEST_F(Menu, RegisterWritesEveryFileManagerEntryAndUnregisterSparesForeignScripts) {
  // The space in the folder's name makes the quoting in the written entries matter.
  const fs::path exe = tmp.path() / "my tools" / "paravonix";
  fs::create_directories(at.nautilus_dir());
  // Two scripts of the user's own, one with a name that starts like our French caption. Neither a
  // change of language nor unregistering may touch them, so a match on the start of the name would
  // not be enough to claim a script.
  std::ofstream(at.nautilus_dir() / "Foreign") << "#!/bin/sh\necho mine\n";
  std::ofstream(at.nautilus_dir() / "Comparer avec Paravonix.bak") << "#!/bin/sh\n# not ours\n";

  auto st = pa::register_context_menu("fr", at, exe.string());
  ASSERT_TRUE(st) << st.error();
  EXPECT_TRUE(st->registered);
  EXPECT_EQ(st->platform, "linux");
  EXPECT_EQ(st->detail, at.dolphin_compare_file().string());
  EXPECT_FALSE(st->savedLeftPath);
  // The short "fr" is stored in its full form, so later readers of the file find a complete
  // locale.
  EXPECT_EQ(slurp(at.menu_locale_path()), "fr-FR");
  // A left side that is not set must appear as null in the JSON and not be left out.
  EXPECT_EQ(core::json::to_json(*st).find(R"("savedLeftPath":null)") != std::string::npos, true);

  const std::string dolphin = slurp(at.dolphin_compare_file());
  EXPECT_NE(dolphin.find("Name=Comparer avec Paravonix\n"), std::string::npos);
  // %F passes the whole selection to one start of the program, and the quotes keep the path with
  // its space together. The entry for the left side takes a single item and therefore uses %f.
  EXPECT_NE(dolphin.find("Exec=\"" + exe.string() + "\" --shell-compare %F\n"), std::string::npos);
  const std::string single = slurp(at.dolphin_dir() / "paravonix-select-left.desktop");
  EXPECT_NE(single.find("X-KDE-MaxNumberOfUrls=1\n"), std::string::npos);
  EXPECT_NE(single.find("--shell-select-left %f\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(at.dolphin_dir() / "paravonix-compare-with-left.desktop"));  // no left side yet
  struct stat sb {};
  ASSERT_EQ(::stat(at.dolphin_compare_file().c_str(), &sb), 0);
  EXPECT_TRUE(sb.st_mode & S_IXUSR);
  // In a Nemo action "s" restricts the entry to a single selected item.
  EXPECT_NE(slurp(at.nemo_dir() / "paravonix-select-left.nemo_action").find("Selection=s\n"), std::string::npos);
  EXPECT_EQ(nautilus_names(), (std::vector<std::string>{"Comparer avec Paravonix", "Comparer avec Paravonix.bak",
                                                        "Foreign", "Paravonix : Sélectionner le côté gauche"}));

  // An extra check by the desktop-entry validator, done only on machines that have it.
  if (have("desktop-file-validate")) {
    for (auto name : {"paravonix-compare.desktop", "paravonix-select-left.desktop"}) {
      auto v = run("desktop-file-validate", {(at.dolphin_dir() / name).string()});
      EXPECT_EQ(v.exit_code, 0) << name << ": " << v.out << v.err;
    }
  }

  // Another language replaces our scripts, never the user's.
  ASSERT_TRUE(pa::register_context_menu("en-US", at, exe.string()));
  EXPECT_EQ(nautilus_names(), (std::vector<std::string>{"Compare with Paravonix", "Comparer avec Paravonix.bak",
                                                        "Foreign", "Paravonix: Select Left Side"}));

  pa::save_left_selection("/work/Reports", at);
  auto off = pa::unregister_context_menu(at);
  EXPECT_FALSE(off.registered);
  // Unregistering takes away the menu entries but not the remembered left side, which is still
  // reported.
  EXPECT_EQ(off.savedLeftPath, "/work/Reports");
  EXPECT_EQ(nautilus_names(), (std::vector<std::string>{"Comparer avec Paravonix.bak", "Foreign"}));
  EXPECT_FALSE(fs::exists(at.nemo_dir() / "paravonix-compare.nemo_action"));
}

TEST_F(Menu, CompareWithLeftEntryFollowsTheRememberedItem) {
  // The program need not exist, since its path is only written into the entries here.
  const std::string exe = "/opt/pvx/paravonix";
  // Not registered: remembering writes the left side but no entry.
  pa::save_left_selection("/data/first.txt", at);
  // Succeeds without writing anything, because the menu is not registered. Remembering an item
  // must not bring back a menu the user did not ask for.
  ASSERT_TRUE(pa::register_compare_with_left_entry("/data/first.txt", "en-US", at, exe));
  EXPECT_FALSE(fs::exists(at.nemo_dir()));
  // Registering with a remembered item names it at once.
  ASSERT_TRUE(pa::register_context_menu("en-US", at, exe));
  EXPECT_NE(slurp(at.dolphin_dir() / "paravonix-compare-with-left.desktop")
                .find("Name=Paravonix: Compare to \"first.txt\"\n"),
            std::string::npos);
  ASSERT_TRUE(pa::register_compare_with_left_entry("/data/second.txt", "en-US", at, exe));
  auto names = nautilus_names();
  EXPECT_NE(std::find(names.begin(), names.end(), "Paravonix: Compare to \"second.txt\""), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "Paravonix: Compare to \"first.txt\""), names.end());
  // Compare, select left and one compare-with-left script: the entry for the second item replaced
  // that for the first instead of joining it.
  EXPECT_EQ(names.size(), 3u);
  // The left side is read trimmed; blank or not UTF-8 is none.
  std::ofstream(at.saved_left_path_file()) << "  /data/x y \n";
  // Only the ends are trimmed; the space inside the path belongs to the name.
  EXPECT_EQ(pa::read_saved_left_path(at), "/data/x y");
  std::ofstream(at.saved_left_path_file()) << " \n";
  EXPECT_FALSE(pa::read_saved_left_path(at));
  std::ofstream(at.saved_left_path_file()) << "\xff\xfe";
  EXPECT_FALSE(pa::read_saved_left_path(at));
  // Others may neither read nor change the remembered path, as the state folder is open to its
  // owner only.
  EXPECT_EQ(fs::status(at.state_dir).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(Menu, UnsafeExecutablePathsAreRefusedBeforeAnyEntryIsWritten) {
  // Each path holds one character that could break out of a quoted command or split an entry's
  // line. The last one is the control character U+0085 in UTF-8; its literal is split in two
  // because the hex escape would otherwise take the following "b" as another digit.
  for (std::string bad : {"/opt/it's/paravonix", "/opt/a&b/paravonix", "/opt/a\\b/paravonix", "/opt/$x/paravonix",
                          "/opt/a\nb/paravonix", "/opt/a\xc2\x85" "b/paravonix"}) {
    auto r = pa::register_context_menu("fr", at, bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "输入参数无效: 可执行文件路径包含非法或潜在 Shell 注入字符 / Executable path contains illegal or "
                         "unsafe shell characters");
    // Even the data folder must not exist, so the check runs before the first write and one round
    // of the loop leaves nothing for the next.
    EXPECT_FALSE(fs::exists(at.data_home)) << bad;
    if (bad.find('\\') != std::string::npos) continue;  // a name character to Git inside single quotes
    auto g = pa::configure_git_external_tool(bad);
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error(), r.error());
  }
  // Spaces and quotes are stripped first; as nothing remains, the message for an empty path is
  // given and not the one for unsuitable characters.
  EXPECT_EQ(pa::configure_git_external_tool(" \"\" ").error(),
            "输入参数无效: Paravonix 可执行文件路径不能为空 / Executable path cannot be empty");
}

TEST_F(Menu, EntriesLaunchTheProgramOnPathsWithSpaces) {
  const fs::path out = tmp.path() / "argv.txt";
  const fs::path exe = make_recorder(tmp.path() / "my tools", out);
  ASSERT_TRUE(pa::register_context_menu("fr", at, exe.string()));
  // Spaces in the file names as well: split at the space, neither part would name a file and the
  // recorder would print no content line.
  const fs::path a = tmp.path() / "a b.txt", b = tmp.path() / "c d.txt";
  std::ofstream(a) << "A\n";
  std::ofstream(b) << "B\n";

  // Nautilus runs the script with the selection as arguments.
  auto r = run((at.nautilus_dir() / "Comparer avec Paravonix").string(), {a.string(), b.string()});
  EXPECT_EQ(r.exit_code, 0);
  // The switch is not a file and gives one line; each path gives two, itself and its content.
  EXPECT_EQ(slurp(out), "--shell-compare\n" + a.string() + "\n  = A\n" + b.string() + "\n  = B\n");

  // Dolphin and Nemo entries are Desktop-Entry key files: GLib reads and launches them.
  const char* py = "/usr/bin/python3";
  // Needs both the system's Python and its GLib bindings. Without them only this part is passed
  // over, as the script above has been checked already.
  if (::access(py, X_OK) == 0 && run(py, {"-c", "import gi"}).exit_code == 0) {
    // The output of the Nautilus run would satisfy the wait below at once, so it has to go first.
    fs::remove(out);
    // The Dolphin entry is really launched through Gio, while the Nemo file is only parsed and its
    // Exec value printed for comparison.
    const std::string script =
        "import gi, sys, time\n"
        "gi.require_version('Gio', '2.0')\n"
        "from gi.repository import Gio, GLib\n"
        "app = Gio.DesktopAppInfo.new_from_filename(sys.argv[1])\n"
        "assert app is not None\n"
        "ok = app.launch([Gio.File.new_for_path(p) for p in sys.argv[3:]], None)\n"
        "assert ok\n"
        "kf = GLib.KeyFile()\n"
        "kf.load_from_file(sys.argv[2], GLib.KeyFileFlags.NONE)\n"
        "print(kf.get_string('Nemo Action', 'Exec'))\n";
    auto g = run(py, {"-c", script, at.dolphin_compare_file().string(),
                      (at.nemo_dir() / "paravonix-compare.nemo_action").string(), a.string(), b.string()});
    EXPECT_EQ(g.exit_code, 0) << g.err;
    EXPECT_EQ(g.out, "\"" + exe.string() + "\" --shell-compare %F\n");
    // Gio returns before the started program has finished, so the content line of the last file is
    // awaited for up to 200 times 10 ms, about two seconds.
    for (int i = 0; i < 200 && slurp(out).find("  = B") == std::string::npos; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(slurp(out), "--shell-compare\n" + a.string() + "\n  = A\n" + b.string() + "\n  = B\n");
  }
}

namespace {
// A clock that advances only when the code sleeps, so the waits cost nothing.
struct FakeClock {
  // Two clocks, as in the real code: wall time dates batches and lock files on disk, steady time
  // measures the waits. Both move by the same amount in a sleep.
  std::uint64_t wall_ms = 1'700'000'000'000;
  std::chrono::steady_clock::time_point mono{};
  std::vector<std::chrono::milliseconds> sleeps;
  std::function<void()> on_sleep;
  // The functions refer back to this object, so it must outlive the clock made from it. Changes to
  // its fields take effect at once.
  pa::BatchClock clock() {
    return {[this] { return wall_ms; }, [this] { return mono; },
            [this](std::chrono::milliseconds d) {
              sleeps.push_back(d);
              wall_ms += static_cast<std::uint64_t>(d.count());
              mono += d;
              // Called after both clocks have moved, so a hook sees the time at the end of the
              // pause and can act just before the next poll.
              if (on_sleep) on_sleep();
            }};
  }
};
}  // namespace

TEST(ShellBatch, JoiningAgeAndSizeLimitsAndDuplicates) {
  pvtest::TempDir tmp;
  pa::BatchPlaces at{tmp.path()};
  FakeClock fc;
  auto write_batch = [&](std::uint64_t started, std::vector<std::string> paths) {
    std::ofstream(at.batch_file()) << core::json::to_json(pa::ShellBatchFile{started, std::move(paths)});
  };
  struct Case { std::uint64_t age; std::vector<std::string> had; bool joins; std::vector<std::string> after; };
  // A batch can be joined while it is younger than 1200 ms and holds fewer than four paths. So
  // 1199 joins and 1200 does not, three paths grow to four, and a batch of four makes the newcomer
  // start its own. A path already present joins without being added twice.
  for (const auto& c : std::vector<Case>{{1199, {"/a"}, true, {"/a", "/p"}},
                                         {1200, {"/a"}, false, {"/p"}},
                                         {0, {"/p"}, true, {"/p"}},
                                         {10, {"/a", "/b", "/c"}, true, {"/a", "/b", "/c", "/p"}},
                                         {10, {"/a", "/b", "/c", "/d"}, false, {"/p"}}}) {
    // The age is taken from the fake clock's present time, which has moved on after each round
    // that collected by itself.
    write_batch(fc.wall_ms - c.age, c.had);
    auto got = pa::collect_shell_batch("/p", at, fc.clock());
    if (c.joins) {
      // No result means that the path was handed over and the process that opened the batch will
      // deliver it.
      EXPECT_FALSE(got) << c.age;
      auto b = pa::read_shell_batch_file(slurp(at.batch_file()));
      ASSERT_TRUE(b);
      EXPECT_EQ(b->paths, c.after);
    } else {
      ASSERT_TRUE(got);  // a collector of its own: nobody joins, so after 420 ms it has its own path
      EXPECT_EQ(*got, c.after);
      EXPECT_FALSE(fs::exists(at.batch_file()));
    }
    // The lock must be gone whether the path joined or was collected; a lock left behind would
    // hold up the next round.
    EXPECT_FALSE(fs::exists(at.lock_file()));
  }
  // A batch that is not the record counts as none.
  for (std::string bad : {"", "{}", R"({"startedMs":1})", "[1]", "\xff"}) EXPECT_FALSE(pa::read_shell_batch_file(bad));
  // The order of the members does not matter and unknown ones are ignored.
  EXPECT_TRUE(pa::read_shell_batch_file(R"({"paths":["/x"],"startedMs":5,"extra":true})"));
}

TEST(ShellBatch, CollectorWaitsForTheSelectionOnItsClock) {
  pvtest::TempDir tmp;
  pa::BatchPlaces at{tmp.path()};
  {  // Alone: 420 ms of 20 ms polls.
    FakeClock fc;
    auto got = pa::collect_shell_batch("/only", at, fc.clock());
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, std::vector<std::string>{"/only"});
    // Equal to 21 polls of 20 ms without a second path.
    EXPECT_EQ(fc.mono.time_since_epoch(), 420ms);
  }
  {  // A second path arrives after 40 ms: the collector stops 90 ms after it first sees two.
    FakeClock fc;
    // Plays the second process: it rewrites the batch file during the pause that ends at 40 ms. It
    // can do so without the lock because everything here runs on one thread.
    fc.on_sleep = [&] {
      if (fc.mono.time_since_epoch() == 40ms) {
        auto b = pa::read_shell_batch_file(slurp(at.batch_file()));
        b->paths.push_back("/second");
        std::ofstream(at.batch_file()) << core::json::to_json(*b);
      }
    };
    auto got = pa::collect_shell_batch("/first", at, fc.clock());
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, (std::vector<std::string>{"/first", "/second"}));
    // At 120 ms only 80 ms have passed since the second path was seen, at 140 ms it is 100, so 140
    // is the first poll past the limit of 90.
    EXPECT_EQ(fc.mono.time_since_epoch(), 40ms + 100ms);  // seen at 40, stopped at the first poll 90 ms later
  }
  {  // A third stops it at once.
    FakeClock fc;
    fc.on_sleep = [&] {
      if (fc.mono.time_since_epoch() == 20ms) {
        auto b = pa::read_shell_batch_file(slurp(at.batch_file()));
        // Two more paths at once make three, the most a compare with a base needs, so the settle
        // time is not waited for.
        b->paths.insert(b->paths.end(), {"/2", "/3"});
        std::ofstream(at.batch_file()) << core::json::to_json(*b);
      }
    };
    auto got = pa::collect_shell_batch("/1", at, fc.clock());
    ASSERT_TRUE(got);
    EXPECT_EQ(got->size(), 3u);
    EXPECT_EQ(fc.mono.time_since_epoch(), 20ms);
  }
}

TEST(ShellBatch, StaleLocksAreTakenOverAndLiveOnesWaitedFor) {
  pvtest::TempDir tmp;
  pa::BatchPlaces at{tmp.path()};
  FakeClock fc;
  // Leaves a lock file whose modification time lies the given number of milliseconds before the
  // fake wall clock. The time the system gives a new file would have no relation to that clock.
  auto lock_with_age = [&](std::int64_t age_ms) {
    std::ofstream(at.lock_file()) << "1";
    const std::int64_t t = static_cast<std::int64_t>(fc.wall_ms) - age_ms;
    // The first entry is the access time, the second the modification time. The whole seconds go
    // in one field, and the remaining milliseconds times 1,000,000 give the nanoseconds.
    struct timespec ts[2] = {{t / 1000, (t % 1000) * 1000000}, {t / 1000, (t % 1000) * 1000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, at.lock_file().c_str(), ts, 0), 0);
  };
  lock_with_age(5000);
  auto l = pa::acquire_shell_batch_lock(at, fc.clock());
  ASSERT_TRUE(l);
  EXPECT_TRUE(fc.sleeps.empty());  // deleted at the first attempt, taken at the second, no pause
  // The taker writes its own process id, so this also shows that the old file with "1" was
  // replaced.
  EXPECT_EQ(slurp(at.lock_file()), std::to_string(::getpid()));
  l->release();
  EXPECT_FALSE(fs::exists(at.lock_file()));

  lock_with_age(-60000);  // a time in the future never counts as stale
  fc.sleeps.clear();
  EXPECT_FALSE(pa::acquire_shell_batch_lock(at, fc.clock()));
  // A lock that counts as live is never broken: after 120 pauses the attempt ends without a
  // result.
  EXPECT_EQ(fc.sleeps.size(), 120u);
  // Dropped: the process exits and its path is lost.
  EXPECT_FALSE(pa::collect_shell_batch("/p", at, fc.clock()));
}

TEST(ShellBatch, ThreeProcessesForwardOneCompareWithABase) {
  pvtest::TempDir tmp;
  const fs::path rt = tmp.path() / "rt";
  // Both levels are made private beforehand, since the started programs get rt as their
  // XDG_RUNTIME_DIR and look for the instance below it.
  ASSERT_TRUE(pa::ensure_private_dir(rt));
  ASSERT_TRUE(pa::ensure_private_dir(rt / "paravonix"));
  auto state = std::make_shared<pa::AppState>();
  auto host = std::make_shared<pa::AppInstanceHost>(state, nullptr, nullptr);
  // The server must be listening before the programs start. They then hand over their paths and
  // exit, and the requests wait in the state until they are drained below.
  auto server = pa::start_instance_server(host, rt / "paravonix" / "instance.json");
  ASSERT_TRUE(server);
  std::vector<fs::path> files;
  for (auto n : {"one.txt", "two.txt", "three.txt"}) {
    files.push_back(tmp.path() / n);
    std::ofstream(files.back()) << n;
  }
  const std::string bin = std::string(PARAVONIX_BIN_DIR) + "/paravonix";
  std::string cmd;
  // Each start goes to the background, as a file manager would launch one process per selected
  // file. The final wait keeps the shell, and with it run, from returning while any of them still
  // works.
  for (const auto& f : files) cmd += "'" + bin + "' --shell-compare '" + f.string() + "' & ";
  cmd += "wait";
  std::vector<std::string> want;
  for (const auto& f : files) want.push_back(f.string());
  std::sort(want.begin(), want.end());
  // Process start-up on a loaded machine can exceed the collector's 90 ms settle time, which then rightly opens a
  // second compare. Holding the batch lock while the three start lines them up; a few tries absorb the rest.
  bool one_compare = false;
  for (int attempt = 0; attempt < 4 && !one_compare; ++attempt) {
    const fs::path lock = rt / "paravonix" / "shell_batch.lock";
    std::ofstream(lock) << "0";
    // The lock is removed from a second thread because run blocks this one until the three
    // programs have ended, and they cannot get on while the lock is held.
    std::thread release([&] {
      std::this_thread::sleep_for(500ms);
      fs::remove(lock);
    });
    auto r = run("sh", {"-c", cmd},
                 {{"XDG_RUNTIME_DIR", rt.string()}, {"XDG_DATA_HOME", (tmp.path() / "d").string()},
                  {"XDG_STATE_HOME", (tmp.path() / "s").string()}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
    release.join();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    auto opens = pa::drain_pending_opens(*state);
    std::vector<std::string> got;  // however they were grouped, no path is lost
    for (const auto& o : opens) {
      // Left and right are wrapped as optionals so that one loop can go over them and the base,
      // which may be absent. Empty sides are left out.
      for (const auto& p : {std::optional<std::string>(o.leftPath), std::optional<std::string>(o.rightPath), o.basePath})
        if (p && !p->empty()) got.push_back(*p);
    }
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);
    // A single request with a base holds all three paths; two requests, or one without a base,
    // mean that the batch was split and another try is made.
    one_compare = opens.size() == 1 && opens[0].basePath.has_value();
    EXPECT_FALSE(fs::exists(rt / "paravonix" / "shell_batch.json"));
    std::this_thread::sleep_for(1300ms);  // any batch left by a straggler is too old to join
  }
  EXPECT_TRUE(one_compare);
}

TEST(ShellLaunch, PathsAfterDoubleDashNeverForward) {
  int forwarded = 0;
  pa::TriageEnv env;
  // The comma expression counts the call and then answers that the instance took the request.
  env.forward = [&](const pa::CliLaunchArgs&) { return ++forwarded, true; };
  // "--" is what the command lines written for Git begin with. Git needs the tool to stay until
  // the user is done, so such a start opens its own window even when an instance would take the
  // paths.
  auto d = pa::triage_launch({"--", "/tmp/a.txt", "/tmp/b.txt"}, env);
  ASSERT_TRUE(std::holds_alternative<pa::StartDesktop>(d));
  EXPECT_EQ(std::get<pa::StartDesktop>(d).launch->rightPath, "/tmp/b.txt");
  EXPECT_EQ(forwarded, 0);
  d = pa::triage_launch({"/tmp/a.txt", "/tmp/b.txt"}, env);
  EXPECT_TRUE(std::holds_alternative<pa::ExitNow>(d));
  EXPECT_EQ(forwarded, 1);
}

TEST(GitTool, SixSettingsReadBackAndGitStartsTheProgram) {
  if (!have("git")) GTEST_SKIP() << "git missing";
  pvtest::TempDir tmp;
  // GIT_CONFIG_GLOBAL is pointed at this file, so "git config --global" writes here and the user's
  // own settings stay untouched.
  const fs::path cfg = tmp.path() / "gitconfig";
  const fs::path out = tmp.path() / "argv.txt";
  const fs::path exe = make_recorder(tmp.path() / "my tools", out);
  ::setenv("GIT_CONFIG_GLOBAL", cfg.c_str(), 1);
  auto summary = pa::configure_git_external_tool(exe.string());
  ASSERT_TRUE(summary) << summary.error();
  const std::string q = "'" + exe.string() + "'";
  // The summary shows each command as it could be typed, with outer single quotes around the
  // value. Those quotes are not part of what is stored, as the values read back below show.
  EXPECT_EQ(*summary, "git config --global diff.tool 'paravonix'\n"
                      "git config --global difftool.paravonix.cmd '" + q + " -- \"$LOCAL\" \"$REMOTE\"'\n"
                      "git config --global difftool.prompt 'false'\n"
                      "git config --global merge.tool 'paravonix'\n"
                      "git config --global mergetool.paravonix.cmd '" + q +
                          " -- \"$LOCAL\" \"$REMOTE\" \"$BASE\" \"$MERGED\"'\n"
                      "git config --global mergetool.paravonix.trustExitCode 'false'");
  auto get = [&](const char* key) { return run("git", {"config", "--global", key}).out; };
  EXPECT_EQ(get("diff.tool"), "paravonix\n");
  EXPECT_EQ(get("difftool.paravonix.cmd"), q + " -- \"$LOCAL\" \"$REMOTE\"\n");
  EXPECT_EQ(get("mergetool.paravonix.trustExitCode"), "false\n");

  // git difftool and git mergetool start it on the revisions' contents.
  const fs::path repo = tmp.path() / "repo";
  fs::create_directories(repo);
  auto git = [&](std::vector<std::string> a) {
    // The redirected global file has no user in it, and git refuses to commit without a name and
    // an address, so they are passed with each call.
    std::vector<std::string> args{"-c", "user.name=t", "-c", "user.email=t@example.com"};
    args.insert(args.end(), a.begin(), a.end());
    return run("git", args, {}, repo);
  };
  git({"init", "-q", "-b", "main"});
  std::ofstream(repo / "f.txt") << "base\n";
  git({"add", "f.txt"});
  git({"commit", "-qm", "one"});
  std::ofstream(repo / "f.txt") << "working\n";
  // Compares the commit with the working tree; -y suppresses the question before the tool is
  // started.
  auto d = git({"difftool", "-y", "HEAD", "--", "f.txt"});
  EXPECT_EQ(d.exit_code, 0) << d.err;
  const std::string diff_argv = slurp(out);
  // The recorder writes the arguments in order, so the separator must be the very first line.
  EXPECT_EQ(diff_argv.substr(0, 3), "--\n");
  EXPECT_NE(diff_argv.find("  = base\n"), std::string::npos) << diff_argv;
  EXPECT_NE(diff_argv.find("  = working\n"), std::string::npos) << diff_argv;

  git({"commit", "-qam", "two"});
  // The side branch starts from the first commit, so both branches change the same line of "base"
  // differently and the merge has to stop with a conflict.
  git({"checkout", "-qb", "side", "HEAD~1"});
  std::ofstream(repo / "f.txt") << "side\n";
  git({"commit", "-qam", "side"});
  git({"checkout", "-q", "main"});
  git({"merge", "-q", "side"});  // conflicts
  // The recorder's file from the diff run must not pass for the result of the merge run.
  fs::remove(out);
  git({"mergetool", "--no-prompt", "f.txt"});
  const std::string merge_argv = slurp(out);
  // An argument gives one line, and one that is a file gives a second line with "=". Nine lines
  // less four such marks leave five arguments: the separator, both sides, the base and the merged
  // file.
  EXPECT_EQ(std::count(merge_argv.begin(), merge_argv.end(), '\n') - std::count(merge_argv.begin(), merge_argv.end(), '='),
            5) << merge_argv;
  // The three versions must all arrive: "working" from main, "side" from the merged branch and
  // "base" from their common commit.
  EXPECT_NE(merge_argv.find("  = working\n"), std::string::npos) << merge_argv;
  EXPECT_NE(merge_argv.find("  = side\n"), std::string::npos) << merge_argv;
  EXPECT_NE(merge_argv.find("  = base\n"), std::string::npos) << merge_argv;

  // A setting git refuses (its global file is a folder) is said in both languages, git's own words in each.
  fs::create_directories(tmp.path() / "cfgdir");
  ::setenv("GIT_CONFIG_GLOBAL", (tmp.path() / "cfgdir").c_str(), 1);
  auto refused = pa::configure_git_external_tool(exe.string());
  // The first of the six settings fails already, and the message names that one.
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("内部错误: 执行 git config --global diff.tool 失败: ")) << refused.error();
  EXPECT_NE(refused.error().find(" / git config --global diff.tool failed: "), std::string::npos) << refused.error();
  ::unsetenv("GIT_CONFIG_GLOBAL");
}

TEST(ShellMenuSwitches, ProgramRegistersSilentlyAndCommandsDefaultToEnglish) {
  pvtest::TempDir tmp;
  const std::string bin = std::string(PARAVONIX_BIN_DIR) + "/paravonix";
  // The folders lead into the temporary tree, so the user's own menus are left alone. With LC_ALL
  // empty and LANG set to C no language can be derived, which brings out the defaults.
  const std::vector<std::pair<std::string, std::string>> env = {
      {"XDG_DATA_HOME", (tmp.path() / "d").string()}, {"XDG_STATE_HOME", (tmp.path() / "s").string()},
      {"LC_ALL", ""}, {"LANG", "C"}};
  // Must describe the same places that the program derives from the environment above; the program
  // adds its own folder to the state path only.
  pa::ShellMenuPlaces at{tmp.path() / "d", tmp.path() / "s" / "paravonix"};
  auto r = run(bin, {"--register-context-menu"}, env);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out + r.err, "");
  // The switch falls back to Chinese, whereas the command further down falls back to English under
  // the same locale settings.
  EXPECT_EQ(slurp(at.menu_locale_path()), "zh-CN");
  EXPECT_NE(slurp(at.dolphin_compare_file()).find("Name=使用 Paravonix 对比\n"), std::string::npos);
  // The entries name the program itself, wherever it was started from.
  EXPECT_NE(slurp(at.dolphin_compare_file()).find("Exec=\"" + fs::canonical(bin).string() + "\" --shell-compare %F"),
            std::string::npos);
  r = run(bin, {"--unregister-context-menu"}, env);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_FALSE(fs::exists(at.dolphin_compare_file()));

  // The commands run inside paravonix-invoke: they still name `paravonix`, and no locale means English.
  const std::string invoke = std::string(PARAVONIX_BIN_DIR) + "/paravonix-invoke";
  auto envw = env;
  envw.emplace_back("XDG_RUNTIME_DIR", (tmp.path() / "rt").string());
  r = run(invoke, {"register_shell_integration_cmd", "{}"}, envw);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Compared as a whole, so the order of the members and the closing line break count too. The
  // path goes through to_json to get the same escaping as in the output.
  EXPECT_EQ(r.out, R"({"supported":true,"registered":true,"platform":"linux","detail":)" +
                       core::json::to_json(at.dolphin_compare_file().string()) + R"(,"savedLeftPath":null})" + "\n");
  EXPECT_EQ(slurp(at.menu_locale_path()), "en-US");
  // The entry has to start the window's program, not paravonix-invoke, in which this command ran.
  EXPECT_NE(slurp(at.dolphin_compare_file()).find("Exec=\"" + fs::canonical(bin).string() + "\""), std::string::npos);
  r = run(invoke, {"unregister_shell_integration_cmd", "{}"}, envw);
  EXPECT_NE(r.out.find(R"("registered":false)"), std::string::npos);
}
