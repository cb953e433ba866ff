// Temporaries a killed writer cannot leave behind under a name, and the proof that tells a named temporary's
// leftover from a user's file that merely has such a name.
#include "paravonix/core/temp_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "paravonix/core/paths.hpp"
#include "paravonix/core/write_target.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;
using namespace paravonix::core;

namespace {

std::string proof_of(const fs::path& p) {
  char buf[1024];
  const ssize_t n = ::getxattr(p.c_str(), kTempOwnerAttribute, buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// The proof's fields: version, boot, process namespace, pid, start, folder device and inode, name.
std::vector<std::string> fields(const std::string& proof) {
  std::vector<std::string> out;
  std::istringstream in(proof);
  for (std::string f; in >> f;) out.push_back(f);
  return out;
}
std::string joined(const std::vector<std::string>& f) {
  std::string out;
  for (const auto& x : f) out += (out.empty() ? "" : " ") + x;
  return out;
}

TempLeftover classify(const fs::path& dir, const std::string& name) {
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat st {};
  ::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
  const TempLeftover look = classify_temp_leftover(dfd, name.c_str(), st);
  ::close(dfd);
  return look;
}

// A writer in a child of its own that is killed after its first megabyte, its temporaries named or not; the child
// says it is ready through `ready` and, when `hold` is given, waits there to be killed.
pid_t writer_child(const fs::path& target, bool unnamed, int ready, int hold = -1) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  detail::set_unnamed_temps_allowed(unnamed);
  auto w = CheckedFileWriter::open(target);
  if (!w || !w->append(std::string(1 << 20, 'n'))) ::_exit(3);
  (void)!::write(ready, "x", 1);
  char c = 0;
  if (hold >= 0) (void)!::read(hold, &c, 1);
  ::raise(SIGKILL);
  ::_exit(4);
}

}  // namespace

// Killed in the middle of a write: no name at all where the file system makes unnamed files; where it cannot
// (forced here), a named leftover with proof of its ended owner, which the next write in that folder removes.
TEST(TempFile, AKilledWriterLeavesNoNameOrAProvenLeftoverThatTheNextWriteRemoves) {
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed" : "named");
    TempDir t;
    const fs::path target = t.write("t.txt", "old");
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    const pid_t pid = writer_child(target, unnamed, p[1]);
    char c = 0;
    EXPECT_EQ(::read(p[0], &c, 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(p[0]);
    ::close(p[1]);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_EQ(slurp(target), "old");
    std::set<std::string> names = names_in(t.dir);
    if (unnamed) {
      EXPECT_EQ(names, std::set<std::string>{"t.txt"});
      continue;
    }
    ASSERT_EQ(names.size(), 2u);
    names.erase("t.txt");
    const std::string left = *names.begin();
    EXPECT_TRUE(is_temp_name(left)) << left;
    EXPECT_EQ(classify(t.dir, left), TempLeftover::ended);
    ASSERT_TRUE(atomic_write_file(t.dir / "other.txt", "later"));
    EXPECT_EQ(names_in(t.dir), (std::set<std::string>{"t.txt", "other.txt"}));
  }
}

// Only a proof that names a process of this boot that has ended lets a leftover go; a live writer's temporary, one
// of another boot, a copy of a leftover under another name and every file without a valid proof stay.
TEST(TempFile, LeftoversGoOnlyWithProofOfAnEndedWriter) {
  TempDir t;
  const fs::path target = t.write("t.txt", "old");
  int ready[2], hold[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(hold), 0);
  char c = 0;
  auto newest = [&](const std::set<std::string>& before) {
    for (const auto& n : names_in(t.dir))
      if (!before.count(n)) return n;
    return std::string();
  };
  // A writer still at work, and one that has ended (after it, since a writer's first act is to sweep the folder).
  std::set<std::string> seen = names_in(t.dir);
  const pid_t live = writer_child(target, false, ready[1], hold[0]);
  struct Reap {
    pid_t pid;
    ~Reap() {
      if (pid <= 0) return;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reap{live};
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  const std::string running = newest(seen);
  seen = names_in(t.dir);
  const pid_t dead = writer_child(target, false, ready[1]);
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
  const std::string ended = newest(seen);
  ASSERT_FALSE(ended.empty());
  ASSERT_FALSE(running.empty());

  // Files with proofs made from theirs: each under a temporary's name of its own.
  const std::vector<std::string> dead_proof = fields(proof_of(t.dir / ended));
  const std::vector<std::string> live_proof = fields(proof_of(t.dir / running));
  ASSERT_EQ(dead_proof.size(), 8u);
  ASSERT_EQ(live_proof.size(), 8u);
  struct Made {
    std::string name;
    std::string proof;  // empty: none at all
    TempLeftover look;
  };
  std::vector<Made> made;
  auto with = [](std::vector<std::string> f, std::size_t at, std::string v, const std::string& name) {
    if (at < f.size()) f[at] = std::move(v);
    f[7] = name;
    return joined(f);
  };
  const std::string reused = ".paravonix-tmp-" + live_proof[3] + "-900001.tmp";
  made.push_back({reused, with(live_proof, 4, std::to_string(std::stoull(live_proof[4]) + 1), reused),
                  TempLeftover::ended});  // the id of a running process that started later: reused
  const std::string boot = ".paravonix-tmp-" + dead_proof[3] + "-900002.tmp";
  made.push_back({boot, with(dead_proof, 1, "00000000-0000-0000-0000-000000000000", boot), TempLeftover::elsewhere});
  const std::string copied = ".paravonix-copy-" + dead_proof[3] + "-900003.tmp";
  made.push_back({copied, proof_of(t.dir / ended), TempLeftover::none});  // a leftover's proof under another name
  const std::string elsewhere_dir = ".paravonix-tmp-" + dead_proof[3] + "-900004.tmp";
  made.push_back({elsewhere_dir, with(dead_proof, 6, "1", elsewhere_dir), TempLeftover::none});  // another folder
  made.push_back({".paravonix-tmp-" + dead_proof[3] + "-900005.tmp", "garbage", TempLeftover::none});
  made.push_back({".paravonix-tmp-" + dead_proof[3] + "-900006.tmp", "", TempLeftover::none});  // a user's file
  for (const auto& m : made) {
    t.write(m.name, "theirs " + m.name);
    if (!m.proof.empty()) {
      ASSERT_EQ(::setxattr((t.dir / m.name).c_str(), kTempOwnerAttribute, m.proof.data(), m.proof.size(), 0), 0);
    }
  }
  made.push_back({ended, "", TempLeftover::ended});
  made.push_back({running, "", TempLeftover::live});
  for (const auto& m : made) EXPECT_EQ(classify(t.dir, m.name), m.look) << m.name;

  // A later write in the folder removes the leftovers of ended writers, and those only.
  ASSERT_TRUE(write_file_checked(target, "new"));
  std::set<std::string> want = {"t.txt"};
  for (const auto& m : made)
    if (m.look != TempLeftover::ended) want.insert(m.name);
  EXPECT_EQ(names_in(t.dir), want);
  for (const auto& m : made) {
    if (m.look != TempLeftover::ended && m.name != running) {
      EXPECT_EQ(slurp(t.dir / m.name), "theirs " + m.name);
    }
  }

  // The live writer ends; the next write finds its leftover, though this folder was swept a moment ago.
  ASSERT_EQ(::write(hold[1], "x", 1), 1);
  ASSERT_EQ(::waitpid(live, nullptr, 0), live);
  reap.pid = 0;
  EXPECT_EQ(classify(t.dir, running), TempLeftover::ended);
  ASSERT_TRUE(atomic_write_file(target, "newer"));
  want.erase(running);
  EXPECT_EQ(names_in(t.dir), want);
  EXPECT_EQ(slurp(target), "newer");
  // The file written keeps no proof of the writer that made it.
  EXPECT_EQ(proof_of(target), "");
  for (int fd : {ready[0], ready[1], hold[0], hold[1]}) ::close(fd);
}

// A read-only target stays read-only and carries no proof, whichever way its temporary went.
TEST(TempFile, APlacedFileKeepsItsModeAndNoProof) {
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed" : "named");
    detail::set_unnamed_temps_allowed(unnamed);
    TempDir t;
    const fs::path target = t.write("ro.txt", "old");
    ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
    ASSERT_TRUE(write_file_checked(target, "new"));
    ASSERT_TRUE(atomic_write_file(t.dir / "fresh.txt", "fresh"));
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    EXPECT_EQ(slurp(target), "new");
    EXPECT_EQ(proof_of(target), "");
    EXPECT_EQ(proof_of(t.dir / "fresh.txt"), "");
    EXPECT_EQ(names_in(t.dir), (std::set<std::string>{"ro.txt", "fresh.txt"}));
  }
  detail::set_unnamed_temps_allowed(true);
}
