#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "lib/setup.hpp"
#include "paravonix/app/diagnostics.hpp"

namespace pa = paravonix::app;
namespace fs = std::filesystem;

namespace {
struct Dirs {
  fs::path root = fs::temp_directory_path() / ("pv-setup-" + std::to_string(::getpid()));
  fs::path bin = root / "bin";
  fs::path fallback = root / "user" / "paravonix";
  Dirs() { fs::create_directories(bin); }
  ~Dirs() {
    std::error_code ec;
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
  auto w = pa::resolve_workspace_dir(d.bin / "Paravonix-PORTABLE", d.fallback);
  EXPECT_TRUE(w.portable);
  EXPECT_EQ(w.dir, d.bin / "paravonix-workspace");
  EXPECT_FALSE(fs::exists(w.dir / ".paravonix_write_probe"));

  fs::remove_all(d.bin / "paravonix-workspace");
  fs::create_directory(d.bin / ".paravonix-portable");  // a folder does not count
  w = pa::resolve_workspace_dir(d.bin / "paravonix", d.fallback);
  EXPECT_FALSE(w.portable);
  EXPECT_EQ(w.dir, d.fallback);
  EXPECT_TRUE(fs::is_directory(d.fallback));
  EXPECT_EQ(fs::status(d.fallback).permissions() & fs::perms::all, fs::perms::owner_all);

  fs::remove(d.bin / ".paravonix-portable");
  std::ofstream(d.bin / ".paravonix-portable") << "";
  EXPECT_TRUE(pa::resolve_workspace_dir(d.bin / "paravonix", d.fallback).portable);
  EXPECT_FALSE(pa::resolve_workspace_dir(std::nullopt, d.fallback).portable);
  fs::remove(d.bin / ".paravonix-portable");
  EXPECT_FALSE(pa::resolve_workspace_dir(d.bin / "portable\xFF", d.fallback).portable);
}

TEST(SetupWorkspace, ReadOnlyPortableFolderFallsBack) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  Dirs d;
  fs::permissions(d.bin, fs::perms::owner_read | fs::perms::owner_exec);
  auto w = pa::resolve_workspace_dir(d.bin / "paravonix-portable", d.fallback);
  EXPECT_FALSE(w.portable);
  EXPECT_EQ(w.dir, d.fallback);
}

TEST(SetupWorkspace, PrepareWritesFirstLogLineAndClampsStore) {
  Dirs d;
  const fs::path ws = d.root / "ws";
  fs::create_directories(ws);
  std::ofstream(ws / "sessions.json") << R"({"preferences":{"maxTextFileMb":4}})";
  pa::detail::set_log_location_for_tests(pa::app_logs_dir(ws));
  auto state = pa::prepare_app_state({ws, true}, pa::CliLaunchArgs{});
  EXPECT_TRUE(fs::is_directory(ws / "reports"));
  const std::string log = read(ws / "logs" / "paravonix.log");
  EXPECT_NE(log.find("[INFO] Paravonix v1.5.0 started (os=linux, arch=x86_64, portable=true)"), std::string::npos) << log;
  EXPECT_EQ(state->store.read().value()->preferences.maxTextFileMb, 16u);
  EXPECT_TRUE(state->launch_args.read().value()->has_value());
  EXPECT_TRUE(state->portable);
  EXPECT_EQ(pa::first_log_message(false), "Paravonix v1.5.0 started (os=linux, arch=x86_64, portable=false)");
}
