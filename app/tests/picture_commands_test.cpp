#include <gtest/gtest.h>

#include "commands/registry.hpp"
#include "paravonix/core/process.hpp"
#include "state_test_util.hpp"

namespace pa = paravonix::app;
namespace core = paravonix::core;
namespace fs = std::filesystem;

namespace {
struct PictureCmd : ::testing::Test {
  pvtest::TempDir dir;
  pa::CommandTable table;
  void SetUp() override { pa::register_picture_commands(table); }
  std::string q(const fs::path& p) const { return core::json::to_json(p.string()); }
  void sh(const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }
  core::json::Value parse(const std::string& t) { return *core::json::parse(t); }
};
}  // namespace

TEST_F(PictureCmd, ComparesLocalAndGitRevisionPictures) {
  auto d = dir.path().string();
  sh("cd '" + d + "' && git init -q && convert -size 12x8 xc:red a.png && git add a.png && "
     "git -c user.name=t -c user.email=t@example.com commit -qm one && convert -size 12x8 xc:blue a.png");
  std::string git_left = "git::" + d + "::HEAD::a.png";
  auto r = table.call_json("compare_images_cmd", R"({"leftPath":)" + core::json::to_json(git_left) +
                                                     R"(,"rightPath":)" + q(dir.path() / "a.png") +
                                                     R"(,"tolerance":5,"ignoreAlpha":false})");
  ASSERT_TRUE(r.ok) << r.text;
  auto v = parse(r.text);
  EXPECT_EQ(v["left"]["path"], git_left);
  EXPECT_EQ(v["right"]["path"], (dir.path() / "a.png").string());
  EXPECT_EQ(v["stats"]["mismatchedPixels"], 96);
  EXPECT_EQ(v["stats"]["diffBbox"]["width"], 12);

  auto m = table.call_json("compare_image_metadata_cmd",
                           R"({"leftPath":)" + core::json::to_json(git_left) + R"(,"rightPath":)" + q(dir.path() / "a.png") + "}");
  ASSERT_TRUE(m.ok) << m.text;
  auto mv = parse(m.text);
  EXPECT_EQ(mv["left"]["path"], git_left);
  EXPECT_EQ(mv["rows"].size(), 7u);
  EXPECT_EQ(mv["rows"][6]["key"], "sha256");
}

TEST_F(PictureCmd, ArgumentsAndErrors) {
  auto bad = table.call_json("compare_images_cmd",
                             R"({"leftPath":"a","rightPath":"b","tolerance":256,"ignoreAlpha":false})");
  ASSERT_FALSE(bad.ok);
  EXPECT_TRUE(bad.text.starts_with("invalid args `tolerance` for command `compare_images_cmd`")) << bad.text;
  auto missing = table.call_json("compare_images_cmd", R"({"leftPath":)" + q(dir.path() / "none.png") +
                                                           R"(,"rightPath":"also-none.png","tolerance":0,"ignoreAlpha":true})");
  ASSERT_FALSE(missing.ok);
  const std::string none = (dir.path() / "none.png").string();
  EXPECT_EQ(missing.text, "文件或目录不存在: " + none + " / File or folder not found: " + none);
  // A device exists and is no picture file: said so in both languages, by both commands, left side first.
  for (const char* cmd : {"compare_image_metadata_cmd", "compare_images_cmd"}) {
    auto dev = table.call_json(cmd, std::string(R"({"leftPath":"/dev/zero","rightPath":)") + q(dir.path() / "a.png") +
                                        R"(,"tolerance":0,"ignoreAlpha":false})");
    ASSERT_FALSE(dev.ok) << cmd;
    EXPECT_EQ(dev.text, "输入参数无效: 不是普通文件 / Not a regular file: /dev/zero") << cmd;
  }
}
