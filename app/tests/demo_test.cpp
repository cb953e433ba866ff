/*
 * Builds the demo workspace in a fresh temporary directory and checks it with diff, wc, cmp, git
 * and Python, programs that share no code with the builder. The first test builds everything,
 * calls again to show that nothing is rewritten, then damages a few samples and checks which ones
 * come back. The second hides git from the builder and then gives it back, and the third blocks
 * one folder to see how a failure is reported. Tree states are compared through snapshot, image
 * contents through python_pixels.
 */
#include <sys/stat.h>

#include <cstdlib>
#include <map>

#include <gtest/gtest.h>

#include "demo/demo_workspace.hpp"
#include "state_test_util.hpp"

namespace pa = paravonix::app;
namespace fs = std::filesystem;

namespace {

// Only the repository path is quoted; args goes to the shell as written, so it can hold several
// words. Stderr is merged in, so a git failure shows its message in the compared text.
std::string git(const fs::path& repo, const std::string& args) {
  return pvtest::run_capture("git -C " + pvtest::shell_quote(repo.string()) + " " + args + " 2>&1");
}

// Every file under `root` with what a rewrite would change.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  // Maps each path to "inode:seconds.nanoseconds:size". A file replaced by another with the same
  // bytes still differs, by its inode or its time. Directories are listed too, so adding or
  // removing an entry also shows in its parent's time.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // lstat describes a symbolic link itself, not the file it leads to.
    struct stat st{};
    ::lstat(e.path().c_str(), &st);
    out[e.path().string()] = std::to_string(st.st_ino) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
                             std::to_string(st.st_mtim.tv_nsec) + ":" + std::to_string(st.st_size);
  }
  return out;
}

// Decodes a PNG with Python's own zlib (no code of ours) and prints the RGBA of the given pixels.
std::string python_pixels(const fs::path& png, const std::string& points) {
  // Each chunk takes 12 bytes beyond its body: length, kind and checksum. A row is one filter byte
  // plus 320 * 4 colour bytes, so the stride is 1281 and pixel 235,110 starts at 110 * 1281 + 1 +
  // 235 * 4 = 141851. The pixels are read without undoing a row filter, hence the assert that the
  // row's filter byte is 0. A failed assert ends the script before its only print, so the
  // comparison in the test fails.
  const char* script = R"(
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
assert data[:8] == b"\x89PNG\r\n\x1a\n"
pos, idat = 8, b""
while pos < len(data):
    n, kind = struct.unpack(">I4s", data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + n]
    assert zlib.crc32(kind + body) == struct.unpack(">I", data[pos + 8 + n:pos + 12 + n])[0]
    if kind == b"IHDR": w, h, depth, ctype = struct.unpack(">IIBB", body[:10])
    if kind == b"IDAT": idat += body
    pos += 12 + n
assert (w, h, depth, ctype) == (320, 200, 8, 6)
raw = zlib.decompress(idat)
stride = w * 4 + 1
out = []
for pt in sys.argv[2].split(";"):
    x, y = map(int, pt.split(","))
    assert raw[y * stride] == 0
    out.append(",".join(str(b) for b in raw[y * stride + 1 + x * 4:y * stride + 5 + x * 4]))
print(" ".join(out))
)";
  return pvtest::run_capture("python3 -c " + pvtest::shell_quote(script) + " " + pvtest::shell_quote(png.string()) +
                             " " + pvtest::shell_quote(points));
}

// Replaces PATH for the whole process until the end of the scope. The old value is copied into a
// string before setenv runs, because setenv may invalidate the pointer getenv returned.
class PathOverride {
 public:
  explicit PathOverride(const char* value) : old_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    ::setenv("PATH", value, 1);
  }
  ~PathOverride() { ::setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

}  // namespace

TEST(DemoWorkspace, BuildsEverySampleOnceAndAgreesWithRealTools) {
  pvtest::TempDir dir;
  auto r = pa::ensure_demo_workspace(dir.path());
  ASSERT_TRUE(r) << r.error();
  const fs::path demo = dir.path() / "demo";
  EXPECT_EQ(r->folderLeft, (demo / "release-v1.0").string());
  EXPECT_EQ(r->mergeOutput, (demo / "merge" / "config.merged.json").string());
  EXPECT_EQ(r->gitRepo, (demo / "git-repo").string());
  // The merge output is only a path handed to the caller; building the samples must not create the
  // file.
  EXPECT_FALSE(fs::exists(r->mergeOutput));
  // Position 1 is right after the opening brace, so folderLeft must be the first key, not merely
  // present.
  EXPECT_EQ(paravonix::core::json::to_json(*r).find("\"folderLeft\":"), 1u);

  // Folder pair: one identical, two changed, one on each side only.
  EXPECT_EQ(pvtest::run_capture("diff -rq " + pvtest::shell_quote(r->folderLeft) + " " + pvtest::shell_quote(r->folderRight) +
                                " | sed 's|" + demo.string() + "/||g' | sort"),
            "Files release-v1.0/README.md and release-v1.1/README.md differ\n"
            "Files release-v1.0/config/app.toml and release-v1.1/config/app.toml differ\n"
            "Only in release-v1.0/src: legacy_adapter.ts\n"
            "Only in release-v1.1/src: harmony_bridge.ts\n");
  EXPECT_EQ(pvtest::run_capture("wc -l < " + pvtest::shell_quote(r->textLeft)), "20\n");
  EXPECT_EQ(pvtest::run_capture("wc -l < " + pvtest::shell_quote(r->textRight)), "22\n");
  // Base, left and right hold 100, 250 and 500: both sides change the same value differently,
  // which gives a three-way merge a real conflict.
  EXPECT_EQ(pvtest::run_capture("python3 -c 'import json,sys; print([json.load(open(p))[\"maxConnections\"] for p in "
                                "sys.argv[1:]])' " + r->mergeBase + " " + r->mergeLeft + " " + r->mergeRight),
            "[100, 250, 500]\n");
  EXPECT_EQ(pvtest::run_capture("wc -l < " + pvtest::shell_quote(r->tableRight)), "6\n");

  // Hex pair: exactly five bytes differ, and the right side is ten bytes longer.
  EXPECT_EQ(fs::file_size(r->hexLeft), 261u);
  EXPECT_EQ(fs::file_size(r->hexRight), 271u);
  {
    // cmp -l prints a decimal offset counted from 1 and both bytes in octal: "49 117 377" is byte
    // 49, 0x4F against 0xFF. The end-of-file notice goes to stderr, so its place among the merged
    // lines is not fixed and the loop sorts it out.
    const std::string cmp = pvtest::run_capture("cmp -l " + r->hexLeft + " " + r->hexRight + " 2>&1");
    std::string diffs;
    std::size_t eof = 0;
    for (std::size_t s = 0, nl; (nl = cmp.find('\n', s)) != std::string::npos; s = nl + 1) {
      std::string line = cmp.substr(s, nl - s);
      if (line.find("EOF on " + r->hexLeft + " after byte 261") != std::string::npos) ++eof;
      else diffs += line + "\n";
    }
    EXPECT_EQ(diffs, "  7   1   2\n 17  61  62\n 49 117 377\n 50 122 376\n 97 337 102\n") << cmp;
    EXPECT_EQ(eof, 1u) << cmp;
  }

  // Pixels 0,0 and 160,100 are the same in both pictures, while 235,110 differs: 56,148,108 on the
  // left against 250,204,21 on the right.
  EXPECT_EQ(python_pixels(r->imageLeft, "0,0;235,110;160,100;319,199"), "38,46,68,255 56,148,108,255 48,57,88,255 67,79,117,255\n");
  EXPECT_EQ(python_pixels(r->imageRight, "0,0;235,110;160,100;200,60"), "38,46,68,255 250,204,21,255 48,57,88,255 220,74,88,255\n");

  // Git repository: main with one tagged commit, the feature branch one ahead and checked out, README dirty.
  const fs::path repo = r->gitRepo;
  EXPECT_EQ(git(repo, "rev-parse --abbrev-ref HEAD"), "feature/v1.0.1\n");
  EXPECT_EQ(git(repo, "rev-list --count main"), "1\n");
  EXPECT_EQ(git(repo, "rev-list --count main..feature/v1.0.1"), "1\n");
  // The ^{commit} suffix follows an annotated tag to its commit, so the comparison holds for
  // either kind of tag.
  EXPECT_EQ(git(repo, "rev-parse v1.0.0^{commit}"), git(repo, "rev-parse main"));
  EXPECT_EQ(git(repo, "log -1 --format=%s main"), "chore: initial v1.0.0 release\n");
  // The blank first column means nothing is staged; the M in the second is a change in the working
  // tree only.
  EXPECT_EQ(git(repo, "status --porcelain"), " M README.md\n");
  EXPECT_EQ(git(repo, "log -1 --format=%an main"), "Paravonix Demo\n");

  // A second call writes nothing.
  const auto before = snapshot(demo);
  // The snapshot is taken after the git checks because git status may itself rewrite the index
  // file.
  auto again = pa::ensure_demo_workspace(dir.path());
  ASSERT_TRUE(again);
  EXPECT_EQ(paravonix::core::json::to_json(*again), paravonix::core::json::to_json(*r));
  EXPECT_EQ(snapshot(demo), before);

  // Missing pieces come back; edited ones stay; a missing picture redraws both.
  pvtest::spit(r->textLeft, "edited\n");
  fs::remove(r->textRight);
  fs::remove(r->imageRight);
  // Taken after the edits and removals, so differences from here on come from the call alone.
  const auto b2 = snapshot(demo);
  ASSERT_TRUE(pa::ensure_demo_workspace(dir.path()));
  const auto after = snapshot(demo);
  EXPECT_EQ(pvtest::slurp(r->textLeft), "edited\n");
  EXPECT_EQ(pvtest::run_capture("wc -l < " + pvtest::shell_quote(r->textRight)), "22\n");
  // The left picture was still there, so its changed entry shows that the pair is drawn together.
  // The table file below is the control that stays untouched.
  EXPECT_NE(after.at(r->imageLeft), b2.at(r->imageLeft));
  EXPECT_EQ(after.at(r->tableLeft), b2.at(r->tableLeft));
}

TEST(DemoWorkspace, GitMissingOrHalfBuiltRepository) {
  pvtest::TempDir dir;
  const fs::path repo = dir.path() / "demo" / "git-repo";
  {
    // PATH names one directory that does not exist, so git cannot be found by name. Having no git
    // is not an error: the folder is made, without a repository in it.
    PathOverride no_git((dir.path() / "no-such-bin").c_str());
    auto r = pa::ensure_demo_workspace(dir.path());
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(fs::is_directory(repo));
    EXPECT_FALSE(fs::exists(repo / ".git"));
    // A repository without a commit is kept while git cannot run to check it.
    fs::create_directories(repo / ".git" / "objects");
    // The marker file tells the outcomes apart: it survives if .git is kept and vanishes if .git
    // is rebuilt.
    pvtest::spit(repo / ".git" / "keep", "x");
    ASSERT_TRUE(pa::ensure_demo_workspace(dir.path()));
    EXPECT_TRUE(fs::exists(repo / ".git" / "keep"));
  }
  // With git back, the commit-less repository is rebuilt.
  EXPECT_EQ(pa::run_demo_git(repo, {"rev-parse", "--verify", "HEAD"}), pa::DemoGitOutcome::failed);
  ASSERT_TRUE(pa::ensure_demo_workspace(dir.path()));
  EXPECT_FALSE(fs::exists(repo / ".git" / "keep"));
  // One commit from main and one from the feature branch.
  EXPECT_EQ(git(repo, "rev-list --count HEAD"), "2\n");
}

TEST(DemoWorkspace, AFailedWriteEndsWithTheIoText) {
  pvtest::TempDir dir;
  // A regular file in the place of a folder stops writes below it whatever the user's permissions,
  // even for root.
  pvtest::spit(dir.path() / "demo" / "text", "a file where a folder belongs");
  auto r = pa::ensure_demo_workspace(dir.path());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("IO 错误: ")) << r.error();
  // Samples written before the failure stay on disk; nothing is rolled back.
  EXPECT_TRUE(fs::exists(dir.path() / "demo" / "release-v1.1" / "src" / "harmony_bridge.ts"));
}
