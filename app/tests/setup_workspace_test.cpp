/*
 * Checks how the workspace folder is chosen and prepared, first by direct calls and then by
 * running the built programs in a controlled environment. A portable folder beside the program is
 * used when the program's name or a marker file asks for it and the folder is usable; otherwise
 * the fallback is taken, unless it belongs to somebody else. The root folder's name holds only the
 * process id, so tests in one process share it in turn and rely on the destructor of Dirs to empty
 * it. The read-only test needs an ordinary user and the ownership test needs root, so no single
 * run covers both.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "lib/setup.hpp"
#include "paravonix/app/diagnostics.hpp"
#include "paravonix/app/headless.hpp"
#include "paravonix/core/process.hpp"

namespace pa = paravonix::app;
namespace fs = std::filesystem;

namespace {
// The root member must stay first, because the other two are initialised from it. The fallback
// folder is deliberately not created, so a test can see whether the code under test makes it.
struct Dirs {
  fs::path root = fs::temp_directory_path() / ("pv-setup-" + std::to_string(::getpid()));
  fs::path bin = root / "bin";
  fs::path fallback = root / "user" / "paravonix";
  Dirs() { fs::create_directories(bin); }
  ~Dirs() {
    std::error_code ec;
    // Restores the rights that the read-only test takes away, without which entries inside could
    // not be deleted. The error code keeps a failure from throwing out of a destructor.
    fs::permissions(bin, fs::perms::owner_all, ec);
    fs::remove_all(root, ec);
  }
};
std::string read(const fs::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), {}};
}
}  // namespace

TEST(SetupWorkspace, PortableMarkers) {
  Dirs d;
  // The name alone asks for portable mode here, in any letter case, as there is no marker file
  // yet.
  auto w = *pa::resolve_workspace_dir(d.bin / "Paravonix-PORTABLE", d.fallback);
  EXPECT_TRUE(w.portable);
  EXPECT_EQ(w.dir, d.bin / "paravonix-workspace");
  // Writability is tried out with a probe file, which must not stay behind.
  EXPECT_FALSE(fs::exists(w.dir / ".paravonix_write_probe"));

  fs::remove_all(d.bin / "paravonix-workspace");
  fs::create_directory(d.bin / ".paravonix-portable");  // a folder does not count
  w = *pa::resolve_workspace_dir(d.bin / "paravonix", d.fallback);
  EXPECT_FALSE(w.portable);
  EXPECT_EQ(w.dir, d.fallback);
  EXPECT_TRUE(fs::is_directory(d.fallback));
  // A fallback folder that had to be created is open to its owner only.
  EXPECT_EQ(fs::status(d.fallback).permissions() & fs::perms::all, fs::perms::owner_all);

  fs::remove(d.bin / ".paravonix-portable");
  // The marker's content does not matter: an empty file is enough where the folder of the same
  // name was not.
  std::ofstream(d.bin / ".paravonix-portable") << "";
  EXPECT_TRUE(pa::resolve_workspace_dir(d.bin / "paravonix", d.fallback)->portable);
  EXPECT_FALSE(pa::resolve_workspace_dir(std::nullopt, d.fallback)->portable);
  fs::remove(d.bin / ".paravonix-portable");
  // With the marker gone only the name could ask for portable mode, and a name that is not valid
  // UTF-8 does not count.
  EXPECT_FALSE(pa::resolve_workspace_dir(d.bin / "portable\xFF", d.fallback)->portable);
}

TEST(SetupWorkspace, ReadOnlyPortableFolderFallsBack) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  Dirs d;
  // The folder can still be listed and entered, but nothing can be created in it, so the workspace
  // beside the program fails.
  fs::permissions(d.bin, fs::perms::owner_read | fs::perms::owner_exec);
  auto w = *pa::resolve_workspace_dir(d.bin / "paravonix-portable", d.fallback);
  EXPECT_FALSE(w.portable);
  EXPECT_EQ(w.dir, d.fallback);
}

TEST(SetupWorkspace, PrepareWritesFirstLogLineAndClampsStore) {
  Dirs d;
  const fs::path ws = d.root / "ws";
  fs::create_directories(ws);
  std::ofstream(ws / "sessions.json") << R"({"preferences":{"maxTextFileMb":4}})";
  // Must come before prepare_app_state, which writes the first log line that is read back below.
  pa::detail::set_log_location_for_tests(pa::app_logs_dir(ws));
  auto state = pa::prepare_app_state({ws, true}, pa::CliLaunchArgs{});
  EXPECT_TRUE(fs::is_directory(ws / "reports"));
  const std::string log = read(ws / "logs" / "paravonix.log");
  EXPECT_NE(log.find("[INFO] Paravonix v1.5.0 started (os=linux, arch=x86_64, portable=true)"), std::string::npos) << log;
  // The stored 4 is below the lowest accepted value and is raised to 16 on loading.
  EXPECT_EQ(state->store.read().value()->preferences.maxTextFileMb, 16u);
  EXPECT_TRUE(state->launch_args.read().value()->has_value());
  EXPECT_TRUE(state->portable);
  EXPECT_EQ(pa::first_log_message(false), "Paravonix v1.5.0 started (os=linux, arch=x86_64, portable=false)");
}

namespace {
// A start of `program` with HOME (when given) as the only say in where the workspace is; TMPDIR is the fallback.
// No display: the window's start ends at the workspace or, past it, at the display.
paravonix::core::ProcessOutput start_with(const std::string& program, std::vector<std::string> args,
                                          const fs::path& tmpdir, const std::optional<fs::path>& home) {
  paravonix::core::ProcessSpec s;
  s.program = std::string(PARAVONIX_BIN_DIR) + "/" + program;
  s.args = std::move(args);
  // Variables inherited from the test's own environment would otherwise decide the outcome. HOME
  // is also in this list, so the case with a home folder relies on env_set winning over env_unset.
  s.env_unset = {"HOME", "XDG_DATA_HOME", "DISPLAY", "WAYLAND_DISPLAY"};
  s.env_set = {{"TMPDIR", tmpdir.string()},
               {"XDG_RUNTIME_DIR", (tmpdir / "run").string()},
               {"XDG_CACHE_HOME", (tmpdir / "cache").string()}};
  if (home) s.env_set.emplace_back("HOME", home->string());
  s.time_limit = std::chrono::seconds(60);
  auto r = paravonix::core::run_process(s);
  EXPECT_TRUE(r);
  return r ? *r : paravonix::core::ProcessOutput{};
}
}  // namespace

// A workspace folder that another user made (in a shared temporary folder, with HOME unset) is refused by the
// window's start and by paravonix-invoke alike, and nothing is written into it.
TEST(SetupWorkspace, AnotherUsersFolderIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "a folder of another user's needs root to make";
  Dirs d;
  const char* old_home = std::getenv("HOME");
  // Later setenv calls may invalidate the pointer from getenv, so the text is copied. The pointer
  // itself is used afterwards only to tell whether the variable was set.
  const std::string saved_home = old_home ? old_home : "";
  const char* old_tmp = std::getenv("TMPDIR");
  const std::string saved_tmp = old_tmp ? old_tmp : "";
  ::unsetenv("HOME");
  ::unsetenv("XDG_DATA_HOME");
  ::setenv("TMPDIR", d.root.c_str(), 1);
  const fs::path fallback = pa::default_workspace_dir();
  if (old_home) ::setenv("HOME", saved_home.c_str(), 1);
  if (old_tmp) ::setenv("TMPDIR", saved_tmp.c_str(), 1);
  else ::unsetenv("TMPDIR");
  EXPECT_EQ(fallback, d.root / "paravonix");
  EXPECT_EQ(pa::headless_workspace_dir(), pa::default_workspace_dir());

  const fs::path home = d.root / "home";
  const fs::path in_home = home / ".local" / "share" / "paravonix";
  fs::create_directories(in_home);
  fs::create_directories(fallback);
  // Everyone may write here, so a refusal can come only from the ownership and not from a lack of
  // rights.
  fs::permissions(fallback, fs::perms::all);
  ASSERT_EQ(::chown(fallback.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown(in_home.c_str(), 65534, 65534), 0);
  // A link another user left in its place counts as theirs, wherever it points.
  const fs::path own = d.root / "own";
  fs::create_directories(own);
  fs::create_directory_symlink(own, d.root / "planted");
  // lchown changes the owner of the link itself; its target still belongs to the user running the
  // test.
  ASSERT_EQ(::lchown((d.root / "planted").c_str(), 65534, 65534), 0);
  fs::create_directory_symlink(own, d.root / "mine");

  for (const fs::path& dir : {fallback, in_home, d.root / "planted"}) {
    auto w = pa::resolve_workspace_dir(std::nullopt, dir);
    ASSERT_FALSE(w) << dir;
    EXPECT_EQ(w.error(), dir.string() + " belongs to another user");
  }
  // Nor is a portable folder beside the program used when another user made it.
  fs::create_directories(d.bin / "paravonix-workspace");
  ASSERT_EQ(::chown((d.bin / "paravonix-workspace").c_str(), 65534, 65534), 0);
  // The name asks for portable mode, but the foreign folder is passed over and the fallback, a
  // link of the user's own, is used.
  EXPECT_FALSE(pa::resolve_workspace_dir(d.bin / "paravonix-portable", d.root / "mine")->portable);
  auto mine = pa::resolve_workspace_dir(std::nullopt, d.root / "mine");
  ASSERT_TRUE(mine) << mine.error();
  // The rights are narrowed on the folder the link points to.
  EXPECT_EQ(fs::status(own).permissions() & fs::perms::all, fs::perms::owner_all);

  fs::create_directories(d.root / "run");
  fs::permissions(d.root / "run", fs::perms::owner_all);
  // Without HOME the programs end up in TMPDIR, with it in .local/share below the home folder;
  // both places are foreign at this point.
  for (const auto& [h, dir] : {std::pair{std::optional<fs::path>{}, fallback}, std::pair{std::optional{home}, in_home}}) {
    auto r = start_with("paravonix-invoke", {"get_app_info_cmd", "{}"}, d.root, h);
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_EQ(r.err, dir.string() + " belongs to another user\n");
    auto window = start_with("paravonix", {}, d.root, h);
    EXPECT_EQ(window.exit_code, 101);
    EXPECT_EQ(window.err, "error while building Paravonix application: " + dir.string() + " belongs to another user\n");
    // Shows that the refusal comes before the first log line or store file is written.
    EXPECT_TRUE(fs::is_empty(dir)) << dir;
  }
  // The same fallback in a folder of the user's own works, and is the user's alone.
  fs::remove_all(fallback);
  auto ok = start_with("paravonix-invoke", {"get_app_info_cmd", "{}"}, d.root, std::nullopt);
  EXPECT_EQ(ok.exit_code, 0) << ok.err;
  EXPECT_EQ(fs::status(fallback).permissions() & fs::perms::all, fs::perms::owner_all);
  auto window = start_with("paravonix", {}, d.root, std::nullopt);
  // Getting as far as the display error proves that the workspace was accepted.
  EXPECT_EQ(window.err, "error while building Paravonix application: cannot open the display\n");
}
