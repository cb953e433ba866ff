// File names that hold terminal control bytes, through every line the command line prints about them: plan lines,
// skipped and failed items, sections not applied, summaries. None of those bytes reaches the terminal raw, and a
// line feed inside a name starts no line of its own.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli_process_util.hpp"
#include "state_test_util.hpp"

namespace fs = std::filesystem;

namespace {

// A line that erases itself and prints a fake verdict, a clipboard write, DEL, a C1 CSI, a line feed.
const std::vector<std::string> kHostileNames = {
    "spoof\r\033[2KParavonix: identical fake\033[8m",
    "clip\033]52;c;aGk=\007",
    "del\177name",
    "c1\302\233name",
    "line\nParavonix: identical fake",
};

// The raw bytes no output may hold.
std::vector<std::string> raw_bytes_in(const std::string& text) {
  std::vector<std::string> found;
  for (const char* b : {"\r", "\033", "\a", "\177", "\302\233"})
    if (text.find(b) != std::string::npos) found.push_back(b);
  return found;
}

// A name as GNU diff writes it into a header line: quoted, with C escapes.
std::string c_quoted(const std::string& name) {
  std::string out = "\"";
  for (char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c == '\a') out += "\\a";
    else if (c < 0x20 || c >= 0x7F) {
      char oct[5];
      std::snprintf(oct, sizeof oct, "\\%03o", c);
      out += oct;
    } else {
      out.push_back(ch);
    }
  }
  return out + "\"";
}

struct TerminalNames : ::testing::Test {
  pvtest::TempDir tmp;
  fs::path d;
  void SetUp() override {
    d = fs::canonical(tmp.path());
    ::chmod(d.c_str(), 0755);
  }
  void put(const fs::path& p, std::string_view bytes) { pvtest::spit(p, bytes); }
};

}  // namespace

TEST_F(TerminalNames, NoControlByteOfANameReachesTheTerminal) {
  if (::geteuid() == 0 && ::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv missing";
  fs::create_directories(d / "L");
  fs::create_directories(d / "R");
  fs::create_directories(d / "RO");
  std::string patch, others;
  for (const auto& n : kHostileNames) {
    put(d / "L" / n, "new\n");
    // Sections that name the hostile files (the patch reader gives their bytes back); only t.txt's applies.
    const std::string section = "--- " + c_quoted("a/" + n) + "\n+++ " + c_quoted("b/" + n) + "\n@@ -1 +1 @@\n-old\n+new\n";
    patch += section;
    others += section;
  }
  patch += "--- a/t.txt\n+++ b/t.txt\n@@ -1 +1 @@\n-old\n+new\n";
  put(d / "p.patch", patch);
  put(d / "t.txt", "old\n");
  put(d / "q.patch", others);
  ::chmod((d / "L").c_str(), 0755);
  ::chmod((d / "RO").c_str(), 0555);

  struct Case {
    const char* what;
    std::vector<std::string> args;
    int code;
    bool as_nobody;
    std::string must_hold;  // an escaped form the output shows instead
  };
  const std::vector<Case> cases = {
      {"dry-run plan lines", {"--sync", "update-lr", "--dry-run", "L", "R"}, 0, false, "\"spoof\\r\\033[2K"},
      {"failed items", {"--sync", "update-lr", "L", "RO"}, 2, true, "del\\177name"},
      {"sections not applied", {"--apply-patch", "p.patch", "t.txt", "--dry-run"}, 1, false,
       "not applied: \"spoof\\r\\033[2K"},
      {"the sections named in an error", {"--apply-patch", "q.patch", "t.txt"}, 2, false, "(sections: \"spoof\\r"},
      {"extra arguments", {"--apply-patch", "p.patch", "t.txt", kHostileNames[1]}, 2, false, "clip\\033]52"},
      {"a missing input", {"--exit-code", "t.txt", kHostileNames[4]}, 2, false, "line\\nParavonix"},
  };
  for (const auto& c : cases) {
    for (const char* lang : {"C.UTF-8", "zh_CN.UTF-8"}) {
      auto r = pvtest::run_paravonix(d, c.args, {{"LANG", lang}}, c.as_nobody);
      const std::string all = r.out + r.err;
      EXPECT_EQ(r.exit_code, c.code) << c.what << "\n" << all;
      EXPECT_EQ(raw_bytes_in(all), std::vector<std::string>{}) << c.what << " " << lang;
      EXPECT_NE(all.find(c.must_hold), std::string::npos) << c.what << " " << lang << "\n" << all;
      std::istringstream lines(all);
      for (std::string line; std::getline(lines, line);)
        EXPECT_FALSE(line.starts_with("Paravonix: identical fake")) << c.what;
    }
  }
  // The dry run named every item on a line of its own; the failing sync wrote nothing.
  auto plan = pvtest::run_paravonix(d, {"--sync", "update-lr", "--dry-run", "L", "R"});
  EXPECT_EQ(std::count(plan.out.begin(), plan.out.end(), '\n'), 6) << plan.out;
  ::chmod((d / "RO").c_str(), 0755);
  EXPECT_TRUE(fs::is_empty(d / "RO"));
  EXPECT_EQ(pvtest::slurp(d / "t.txt"), "old\n");
}

// Two names that differ only in bytes that are no UTF-8 print apart, each quoted with its bytes in octal: in a
// sync's dry run and its failed items, a folder merge's dry run, and the folder compare's counts.
TEST_F(TerminalNames, NamesThatDifferOnlyInInvalidBytesPrintApart) {
  if (::geteuid() == 0 && ::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv missing";
  const std::string a = "a\377.txt", b = "a\376.txt";
  for (const auto& n : {a, b}) {
    put(d / "NL" / n, "left\n");
    put(d / "ML" / n, "mine\n");
    put(d / "MR" / n, "theirs\n");
  }
  fs::create_directories(d / "NR");
  fs::create_directories(d / "MB");
  fs::create_directories(d / "RO");
  ::chmod((d / "NL").c_str(), 0755);
  ::chmod((d / "RO").c_str(), 0555);
  struct Case {
    std::vector<std::string> args;
    bool as_nobody;
    std::vector<std::string> lines;  // each held once by the output
  };
  const std::vector<Case> cases = {
      {{"--sync", "mirror-lr", "--dry-run", "NL", "NR"}, false,
       {"copy L->R  \"a\\377.txt\"\n", "copy L->R  \"a\\376.txt\"\n"}},
      {{"--sync", "mirror-lr", "NL", "RO"}, true, {"\n  L→R a\\377.txt: ", "\n  L→R a\\376.txt: "}},
      {{"--merge", "--dry-run", "ML", "MB", "MR", "--output", "MO"}, false,
       {"unresolved \"a\\377.txt\"\n", "unresolved \"a\\376.txt\"\n"}},
      {{"--exit-code", "NL", "NR"}, false, {"2 item(s): 0 same, 0 different, 0 left-newer, 0 right-newer, 2 left-only"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    auto r = pvtest::run_paravonix(d, c.args, {{"LANG", "C.UTF-8"}}, c.as_nobody);
    const std::string all = r.out + r.err;
    EXPECT_EQ(all.find("\xEF\xBF\xBD"), std::string::npos) << all;
    for (const auto& l : c.lines) {
      const auto at = all.find(l);
      EXPECT_NE(at, std::string::npos) << l << "\n" << all;
      if (at != std::string::npos) {
        EXPECT_EQ(all.find(l, at + 1), std::string::npos) << l << "\n" << all;
      }
    }
  }
  ::chmod((d / "RO").c_str(), 0755);
}
