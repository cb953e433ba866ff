// diff_texts_cmd through the real dispatcher (paravonix-invoke), when it has been built.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

// rc is the raw status from pclose, or -1 if the command could not be started.
struct Reply {
  int rc;
  std::string out;
};

// Passes the arguments through a file on standard input, so the JSON needs no shell quoting.
// Standard error is merged into out, which lets a test compare error messages, and trailing line
// feeds are removed.
Reply invoke(const std::string& args_json) {
  const std::string bin = std::string(PARAVONIX_BIN_DIR) + "/paravonix-invoke";
  const std::string home = testing::TempDir() + "/pv_diff_cmd";
  std::filesystem::create_directories(home + "/data");
  std::filesystem::create_directories(home + "/run");
  // XDG_RUNTIME_DIR is meant to be accessible to its owner alone.
  std::filesystem::permissions(home + "/run", std::filesystem::perms::owner_all);
  const std::string args = testing::TempDir() + "/pv_diff_cmd_args.json";
  if (FILE* f = std::fopen(args.c_str(), "wb")) {
    std::fwrite(args_json.data(), 1, args_json.size(), f);
    std::fclose(f);
  }
  const std::string cmd = "XDG_DATA_HOME='" + home + "/data' XDG_RUNTIME_DIR='" + home + "/run' '" + bin +
                          "' diff_texts_cmd < '" + args + "' 2>&1";
  Reply r{-1, {}};
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  r.rc = pclose(p);
  while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r;
}

}  // namespace

TEST(DiffTextsCommand, DefaultsNullAndBadOptions) {
  if (!std::filesystem::exists(std::string(PARAVONIX_BIN_DIR) + "/paravonix-invoke"))
    GTEST_SKIP() << "paravonix-invoke not built";
  // The reply without options is the yardstick: null, an empty object and an unknown field must
  // each give the same output. In these raw strings \n is a JSON escape, decoded by the command.
  const Reply absent = invoke(R"({"left":"a\nb","right":"a\nc"})");
  ASSERT_EQ(absent.rc, 0) << absent.out;
  EXPECT_NE(absent.out.find(R"("kind":"changed")"), std::string::npos);
  EXPECT_EQ(invoke(R"({"left":"a\nb","right":"a\nc","options":null})").out, absent.out);
  EXPECT_EQ(invoke(R"({"left":"a\nb","right":"a\nc","options":{}})").out, absent.out);
  EXPECT_EQ(invoke(R"({"left":"a\nb","right":"a\nc","options":{"unknownField":1}})").out, absent.out);

  // Variant names are case-sensitive, and the error must match to the letter.
  const Reply bad = invoke(R"({"left":"a","right":"b","options":{"algorithm":"Patience"}})");
  EXPECT_NE(bad.rc, 0);
  EXPECT_EQ(bad.out, "invalid args `options` for command `diff_texts_cmd`: unknown variant `Patience`, expected one "
                     "of `myers`, `patience`");
}
