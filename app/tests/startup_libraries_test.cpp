// What the headless program loads: a plain compare opens only the libraries every run needs; the remote clients,
// picture codecs, archives, digests and the secret store are opened on their first call.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "paravonix/core/process.hpp"
#include "state_test_util.hpp"

namespace core = paravonix::core;
namespace fs = std::filesystem;

namespace {

// The libraries the loader opened during a run ("libfoo" of "libfoo.so.1"), from its own account of the files.
std::set<std::string> loaded_by(const fs::path& dir, std::vector<std::string> args) {
  core::ProcessSpec s;
  s.program = std::string(PARAVONIX_BIN_DIR) + "/paravonix";
  s.args = std::move(args);
  s.cwd = dir;
  s.env_set = {{"LD_DEBUG", "files"}};
  s.time_limit = std::chrono::seconds(60);
  auto r = core::run_process(s);
  EXPECT_TRUE(r.has_value());
  std::set<std::string> libs;
  if (!r) return libs;
  std::istringstream in(r->err);
  for (std::string line; std::getline(in, line);) {
    const auto at = line.find("file=");
    if (at == std::string::npos || line.find("[0];  ") == std::string::npos) continue;
    std::string name = line.substr(at + 5, line.find(' ', at) - at - 5);
    name = fs::path(name).filename().string();
    libs.insert(name.substr(0, name.find(".so")));
  }
  return libs;
}

}  // namespace

TEST(StartupLibraries, APlainCompareLoadsOnlyWhatEveryRunNeeds) {
  pvtest::TempDir tmp;
  const fs::path d = fs::canonical(tmp.path());
  pvtest::spit(d / "a.txt", "one\n");
  pvtest::spit(d / "b.txt", "two\n");
  const std::set<std::string> every_run = {"libc", "libm", "libgcc_s", "libstdc++", "libfmt", "libsimdjson"};
  for (const auto& args : {std::vector<std::string>{"--exit-code", "a.txt", "b.txt"},
                           std::vector<std::string>{"--report", "out.patch", "a.txt", "b.txt"},
                           std::vector<std::string>{"--version"}}) {
    const auto libs = loaded_by(d, args);
    ASSERT_FALSE(libs.empty()) << "no account of the loaded files";
    for (const auto& l : libs) EXPECT_TRUE(every_run.contains(l)) << l << " loaded by " << args.front();
  }
  EXPECT_TRUE(fs::exists(d / "out.patch"));
}

// A library left out of the start is opened by its first call: a PNG pair opens the picture codec, and texts that
// differ only in the case of a non-ASCII letter open ICU and compare equal.
TEST(StartupLibraries, LibrariesLeftOutOpenOnFirstUse) {
  pvtest::TempDir tmp;
  const fs::path d = fs::canonical(tmp.path());
  const fs::path sample = fs::path(PARAVONIX_SOURCE_ROOT) / "fuzz/corpus/image_png_fuzz/rgb.png";
  fs::copy_file(sample, d / "a.png");
  fs::copy_file(sample, d / "b.png");
  const auto libs = loaded_by(d, {"--exit-code", "a.png", "b.png"});
  EXPECT_TRUE(libs.contains("libpng16")) << "the picture compare did not open the PNG codec";

  pvtest::spit(d / "a.txt", "\xC3\x84RGER \xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3\n");
  pvtest::spit(d / "b.txt", "\xC3\xA4rger \xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82\n");
  core::ProcessSpec s;
  s.program = std::string(PARAVONIX_BIN_DIR) + "/paravonix";
  s.args = {"--exit-code", "--rules", "ignore-case", "a.txt", "b.txt"};
  s.cwd = d;
  s.time_limit = std::chrono::seconds(60);
  auto r = core::run_process(s);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->exit_code, 0) << r->out << r->err;
  EXPECT_TRUE(loaded_by(d, s.args).contains("libicuuc")) << "the case-blind compare did not open ICU";
}
