// A large save and a large sync copy killed (SIGKILL) at several moments, counted by the bytes the program has
// written: no temporary is left under a name, or where the file system makes the temporaries named (forced by the
// environment here), every leftover carries proof of its ended writer, and the next two-way sync of the folders
// leaves no ".paravonix-" name in either, while a user's own file named like a temporary is synced as any file.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "paravonix/core/json.hpp"
#include "paravonix/core/process.hpp"
#include "paravonix/core/temp_file.hpp"
#include "state_test_util.hpp"

namespace core = paravonix::core;
namespace fs = std::filesystem;

namespace {

const std::string kBin = PARAVONIX_BIN_DIR;

// The bytes a process has handed to write(2) and its kin so far; 0 when it cannot be read.
std::uint64_t written_by(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  std::uint64_t v = 0;
  while (in >> key >> v)
    if (key == "wchar:") return v;
  return 0;
}

// Runs `argv` (standard input from `in`, or none) and kills it once it has written `after` bytes, unless it ends
// first. True when the kill landed on a running program.
bool run_killed_after(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& in,
                      std::uint64_t after) {
  std::vector<char*> av, ev;
  for (const auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  for (const auto& e : env) ev.push_back(const_cast<char*>(e.c_str()));
  ev.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(in.empty() ? "/dev/null" : in.c_str(), O_RDONLY);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(fd, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execve(av[0], av.data(), ev.data());
    ::_exit(127);
  }
  for (;;) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return false;
    if (written_by(pid) >= after) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return WIFSIGNALED(status);
    }
    ::usleep(200);
  }
}

std::vector<std::string> temp_names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (n.starts_with(".paravonix-")) out.push_back(e.path().lexically_relative(dir).string());
  }
  return out;
}

bool has_proof(const fs::path& p) { return ::getxattr(p.c_str(), core::kTempOwnerAttribute, nullptr, 0) > 0; }

struct Mode {
  const char* what;
  bool named;
};
constexpr Mode kModes[] = {{"unnamed temporaries", false}, {"named temporaries", true}};

struct Killed : ::testing::Test {
  pvtest::TempDir tmp;
  fs::path d;
  std::vector<std::string> env;
  void SetUp() override {
    d = fs::canonical(tmp.path());
    fs::create_directories(d / "home");
    env = {"HOME=" + (d / "home").string(), "XDG_DATA_HOME=" + (d / "home/xdg").string(),
           "XDG_RUNTIME_DIR=" + (d / "home/run").string(), "LANG=C.UTF-8"};
  }
  std::vector<std::string> env_for(const Mode& m) const {
    auto e = env;
    if (m.named) e.push_back("PARAVONIX_TEST_NAMED_TEMPS=1");
    return e;
  }
  // What is left in `dir` after a kill, the user's own file aside: no name, or only leftovers that prove their
  // writer ended.
  void expect_no_unproven_leftover(const fs::path& dir, const Mode& m, const std::string& users) {
    for (const auto& n : temp_names(dir)) {
      if (n == users) continue;
      EXPECT_TRUE(m.named) << n;
      EXPECT_TRUE(has_proof(dir / n)) << n;
    }
  }
  // The two-way sync that follows: exit 0, and no temporary's name left on either side.
  void two_way(const fs::path& a, const fs::path& b, const Mode& m) {
    core::ProcessSpec s;
    s.program = kBin + "/paravonix";
    s.args = {"--sync", "two-way", a.string(), b.string()};
    for (const auto& e : env_for(m)) {
      const auto eq = e.find('=');
      s.env_set.emplace_back(e.substr(0, eq), e.substr(eq + 1));
    }
    s.time_limit = std::chrono::seconds(300);
    auto r = core::run_process(s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->exit_code, 0) << r->out << r->err;
  }
};

}  // namespace

TEST_F(Killed, ALargeSaveLeavesNoTemporaryBehind) {
  constexpr std::size_t kBytes = 100u << 20;
  std::string content;
  content.reserve(kBytes);
  while (content.size() < kBytes) content += std::string(99, 'x') + "\n";
  const fs::path args = d / "args.json";
  {
    std::ofstream out(args, std::ios::binary);
    out << R"({"path": )" << core::json::to_json((d / "A/big.txt").string()) << R"(, "content": )"
        << core::json::to_json(content) << R"(, "encoding": "UTF-8", "lineEnding": "LF", "withBom": false})";
  }
  const std::string user_own = ".paravonix-tmp-4000000-1.tmp";  // a user's file with a temporary's name
  for (const Mode& m : kModes) {
    SCOPED_TRACE(m.what);
    fs::remove_all(d / "A");
    fs::remove_all(d / "B");
    pvtest::spit(d / "A/big.txt", "old\n");
    pvtest::spit(d / "A" / user_own, "mine\n");
    fs::create_directories(d / "B");
    int landed = 0;
    for (std::uint64_t after : {std::uint64_t{0}, std::uint64_t{1} << 20, kBytes / 2, kBytes - (1u << 20), ~std::uint64_t{0}}) {
      SCOPED_TRACE(after);
      landed += run_killed_after({kBin + "/paravonix-invoke", "save_text_file_cmd"}, env_for(m), args, after);
      const std::string now = pvtest::slurp(d / "A/big.txt");
      EXPECT_TRUE(now == "old\n" || now == content) << now.size() << " bytes";
      expect_no_unproven_leftover(d / "A", m, user_own);
      if (now == content) pvtest::spit(d / "A/big.txt", "old\n");
    }
    EXPECT_GT(landed, 0);
    two_way(d / "A", d / "B", m);
    EXPECT_EQ(temp_names(d / "A"), std::vector<std::string>{user_own});
    EXPECT_EQ(temp_names(d / "B"), std::vector<std::string>{user_own});
    EXPECT_EQ(pvtest::slurp(d / "B" / user_own), "mine\n");
    EXPECT_EQ(pvtest::slurp(d / "B/big.txt"), "old\n");
  }
}

TEST_F(Killed, ALargeSyncCopyLeavesNoTemporaryBehind) {
  constexpr std::size_t kBytes = 128u << 20;
  {
    std::string block(1 << 20, '\0');
    std::ofstream out(d / "big.src", std::ios::binary);
    for (std::size_t i = 0; i < kBytes / block.size(); ++i) {
      block[0] = static_cast<char>(i);
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  const std::string user_own = ".paravonix-copy-99999999-7.tmp";
  for (const Mode& m : kModes) {
    SCOPED_TRACE(m.what);
    fs::remove_all(d / "S");
    fs::remove_all(d / "T");
    fs::create_directories(d / "S");
    fs::copy_file(d / "big.src", d / "S/big.bin");
    pvtest::spit(d / "S" / user_own, "mine\n");
    pvtest::spit(d / "T/old.txt", "old\n");
    int landed = 0;
    for (std::uint64_t after : {std::uint64_t{0}, std::uint64_t{8} << 20, kBytes / 2, kBytes - (1u << 20)}) {
      SCOPED_TRACE(after);
      fs::remove(d / "T/big.bin");
      landed += run_killed_after(
          {kBin + "/paravonix", "--sync", "mirror-lr", (d / "S").string(), (d / "T").string()}, env_for(m), {}, after);
      if (fs::exists(d / "T/big.bin")) {
        EXPECT_EQ(fs::file_size(d / "T/big.bin"), kBytes);
      }
      expect_no_unproven_leftover(d / "T", m, user_own);
      // A mirror cut short may or may not have copied the user's file yet; it is put back as it was.
      fs::remove(d / "T" / user_own);
    }
    EXPECT_GT(landed, 0);
    two_way(d / "S", d / "T", m);
    EXPECT_EQ(temp_names(d / "S"), std::vector<std::string>{user_own});
    EXPECT_EQ(temp_names(d / "T"), std::vector<std::string>{user_own});
    EXPECT_EQ(pvtest::slurp(d / "T" / user_own), "mine\n");
    EXPECT_EQ(fs::file_size(d / "T/big.bin"), kBytes);
  }
}
