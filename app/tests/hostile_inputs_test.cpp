// Small inputs that once took gigabytes or minutes, each run in a child whose peak resident set the kernel
// reports (wait4), against a generous bound.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <csignal>
#include <cstdio>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "commands/argument_text.hpp"
#include "paravonix/app/command_table.hpp"

namespace fs = std::filesystem;

namespace {

struct ChildRun {
  int status = -1;
  std::string out, err;
  long peak_kib = 0;
  double seconds = 0;
};

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// Starts argv with `input` (a file, or none) as standard input, in an environment of its own under `home`.
pid_t spawn_child(const std::vector<std::string>& argv, const fs::path& home, const fs::path& input = {}) {
  const fs::path out = home / "child.out", err = home / "child.err";
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = input.empty() ? ::open("/dev/null", O_RDONLY) : ::open(input.c_str(), O_RDONLY);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || o < 0 || e < 0) ::_exit(120);
    ::dup2(in, 0);
    ::dup2(o, 1);
    ::dup2(e, 2);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("PARAVONIX_POLICY_PATH", (home / "none.json").c_str(), 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(121);
  }
  return pid;
}

ChildRun finish_child(pid_t pid, const fs::path& home, std::chrono::steady_clock::time_point t0) {
  ChildRun r;
  struct rusage ru {};
  ::wait4(pid, &r.status, 0, &ru);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.peak_kib = ru.ru_maxrss;
  r.out = slurp(home / "child.out");
  r.err = slurp(home / "child.err");
  return r;
}

ChildRun run_child(const std::vector<std::string>& argv, const fs::path& home, const fs::path& input = {}) {
  const auto t0 = std::chrono::steady_clock::now();
  return finish_child(spawn_child(argv, home, input), home, t0);
}

int exit_code(const ChildRun& r) { return WIFEXITED(r.status) ? WEXITSTATUS(r.status) : 128 + WTERMSIG(r.status); }

std::string be32(std::uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

// The PNG signature, a 1×1 header, then a chunk header declaring 0x7FFFFFFF bytes and no data: 41 bytes.
std::string png_with_huge_chunk(const std::string& type) {
  std::string td = "IHDR" + be32(1) + be32(1) + std::string("\x08\x06\0\0\0", 5);
  const auto crc = std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(td.data()), uInt(td.size())));
  return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + td + be32(crc) + be32(0x7FFFFFFF) + type;
}

std::string sparse_json_table(char value) {
  std::string t = "[";
  for (int i = 0; i < 3000; ++i) t += std::string(i ? "," : "") + "{\"k" + std::to_string(i) + "\":" + value + "}";
  return t + "]";
}

std::string quoted(const std::string& s) {
  std::string q = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') q += '\\';
    q += c;
  }
  return q + "\"";
}

class HostileInputs : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/pv-hostile-XXXXXX";
    ASSERT_TRUE(::mkdtemp(tmpl));
    dir = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  void write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }
  ChildRun invoke(const std::string& name, const fs::path& args) {
    return run_child({std::string(PARAVONIX_BIN_DIR) + "/paravonix-invoke", name}, dir, args);
  }
  fs::path dir;
};

}  // namespace

TEST_F(HostileInputs, EachIsRefusedOrDoneWithinItsMemoryBound) {
  struct Case {
    std::string name, command;
    std::string args;  // the argument text, written to a file
    bool ok;
    std::string answer;  // a part of the result (ok) or of the error text
    long bound_mib;
  };
  std::vector<Case> cases;
  for (const char* type : {"tEXt", "zTXt", "iTXt", "sPLT"}) {
    const fs::path png = dir / (std::string(type) + ".png");
    write(png, png_with_huge_chunk(type));
    ASSERT_EQ(fs::file_size(png), 41u);
    const std::string args = "{\"leftPath\":" + quoted(png.string()) + ",\"rightPath\":" + quoted(png.string()) +
                             ",\"tolerance\":0,\"ignoreAlpha\":false}";
    cases.push_back({std::string("png ") + type, "compare_images_cmd", args, false,
                     std::string(type) + ": chunk data is too large", 200});
  }
  cases.push_back({"sparse json table", "compare_table_texts_cmd",
                   "{\"leftText\":" + quoted(sparse_json_table('1')) + ",\"rightText\":" + quoted(sparse_json_table('2')) +
                       ",\"isJson\":true,\"options\":{}}",
                   false, "JSON 表格单元格总数 (9000000) 超过上限 1000000", 200});
  // 94 MB of empty objects under a key the command does not read.
  const fs::path small = dir / "small.txt";
  write(small, "hello\n");
  std::string padded = "{\"path\":" + quoted(small.string()) + ",\"pad\":[{}";
  padded.reserve(94u << 20);
  while (padded.size() < (94u << 20)) padded += ",{}";
  padded += "]}";
  cases.push_back({"padded argument", "read_text_file_cmd", std::move(padded), true, "\"content\":\"hello\\n\"", 600});

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path args = dir / "args.json";
    write(args, c.args);
    const ChildRun r = invoke(c.command, args);
    EXPECT_EQ(exit_code(r), c.ok ? 0 : 1) << r.err;
    EXPECT_NE((c.ok ? r.out : r.err).find(c.answer), std::string::npos) << r.out.substr(0, 300) << r.err;
    EXPECT_LT(r.peak_kib, c.bound_mib * 1024) << "peak resident set in KiB";
  }
}

// Malformed and mistyped arguments are refused at about the cost of reading them: a string never closed, millions
// of members under unread keys with a fault at the end, long texts of escapes with a bad last byte or cut short,
// deep nesting, and values where a text belongs. The message is the reader's, its place the exact byte.
TEST_F(HostileInputs, MalformedArgumentsCostAboutTheirSize) {
  const fs::path small = dir / "small.txt";
  write(small, "hello\n");
  // Each text is written and let go before the child starts: a forked child's peak counts its parent's pages.
  const auto unclosed = [](const fs::path& at) {
    std::string t = "{\"path\":\"";
    t.append(std::size_t{60} << 20, 'a');
    std::ofstream(at, std::ios::binary) << t;
    return "expected value at line 1 column " + std::to_string(t.size());
  };
  const auto keys = [&](const fs::path& at) {
    std::string t = "{\"path\":" + quoted(small.string());
    t.reserve((60u << 20) + 32);
    for (unsigned i = 0; t.size() < (60u << 20); ++i) t += ",\"k" + std::to_string(i) + "\":1";
    t += ",";
    std::ofstream(at, std::ios::binary) << t;
    return "trailing characters at line 1 column " + std::to_string(t.size());
  };
  // Texts of many short lines, as the interface sends them: an escape every few bytes.
  const auto lines = [](std::size_t bytes) {
    std::string t;
    t.reserve(bytes + 64);
    for (unsigned i = 0; t.size() < bytes; ++i) t += "line " + std::to_string(i) + " \\\"q\\\" \\u00e9\\n";
    return t;
  };
  const auto bad_last = [&](const fs::path& at) {
    std::string t = "{\"path\":\"" + lines(60u << 20) + "\",\"unread\":\"x\"]";
    std::ofstream(at, std::ios::binary) << t;
    return "invalid arguments JSON: expected value at line 1 column " + std::to_string(t.size());
  };
  const auto truncated = [&](const fs::path& at) {
    std::string t = "{\"path\":\"" + lines(60u << 20);
    std::ofstream(at, std::ios::binary) << t;
    return "invalid arguments JSON: expected value at line 1 column " + std::to_string(t.size());
  };
  const auto deep = [](const fs::path& at) {
    std::string t = "{\"path\":" + std::string(std::size_t{60} << 20, '[');
    std::ofstream(at, std::ios::binary) << t;
    return std::string("invalid arguments JSON: recursion limit exceeded at line 1 column 135");
  };
  // Values where a text belongs, refused at their first byte: millions of numbers, an array of zeros as the whole
  // argument object.
  const auto numbers = [&](const fs::path& at) {
    std::string t = "{\"path\":[0";
    t.reserve((60u << 20) + 64);
    while (t.size() < (60u << 20)) t += ",12345678";
    t += "],\"encodingOverride\":" + quoted(small.string()) + "}";
    std::ofstream(at, std::ios::binary) << t;
    return std::string("invalid args `path` for command `read_text_file_cmd`: invalid type: sequence, expected a string");
  };
  const auto zeros = [](const fs::path& at) {
    std::string t = "[0";
    t.reserve((60u << 20) + 8);
    while (t.size() < (60u << 20)) t += ",0";
    t += "]";
    std::ofstream(at, std::ios::binary) << t;
    return std::string("command read_text_file_cmd missing required key path");
  };
  using Make = std::function<std::string(const fs::path&)>;
  const auto whole = [](Make m) {
    return Make([m](const fs::path& at) { return "invalid arguments JSON: " + m(at); });
  };
  for (const Make& make : {whole(unclosed), whole(keys), Make(bad_last), Make(truncated), Make(deep), Make(numbers), Make(zeros)}) {
    const fs::path args = dir / "args.json";
    const std::string message = make(args);
    SCOPED_TRACE(message);
    const ChildRun r = invoke("read_text_file_cmd", args);
    EXPECT_EQ(exit_code(r), 1);
    EXPECT_EQ(r.err, message + "\n");
    // The text itself is held once; twice its size leaves room for the process.
    EXPECT_LT(r.peak_kib, static_cast<long>(fs::file_size(args) / 1024 * 2)) << "peak resident set in KiB";
  }
}

// A text diff through paravonix-invoke, reading its arguments, diffing and writing a result of twice the inputs'
// size, peaks within three times the two texts (what reading the arguments freed is not kept for the diff), on
// long lines and on 13-byte ones, where the diff's tables per line weigh as much as the lines.
TEST_F(HostileInputs, DiffTextsPeakStaysWithinThriceItsInputs) {
  struct Shape {
    const char* name;
    int lines;
    std::string (*line)(int i, std::uint64_t x);
  };
  const Shape shapes[] = {
      {"250k long lines", 250000,
       [](int i, std::uint64_t x) {
         return "line " + std::to_string(i) + " of the input, payload " + std::to_string(x >> 35) + ", checked";
       }},
      {"1M short lines", 1000000,
       [](int i, std::uint64_t) {
         char buf[16];
         std::snprintf(buf, sizeof buf, "item %07d", i);
         return std::string(buf);
       }},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    // Written as it is made (the lines need no escapes): the forked child's peak counts this process's pages.
    const fs::path args = dir / "args.json";
    std::size_t inputs = 0;
    {
      std::ofstream f(args, std::ios::binary);
      auto side = [&](bool edited) {
        std::uint64_t x = 7;
        for (int i = 0; i < shape.lines; ++i) {
          x = x * 6364136223846793005ull + 1442695040888963407ull;
          std::string line = shape.line(i, x);
          if (edited && i % 100 == 37) line += " edited";
          f << line << "\\n";
          inputs += line.size() + 1;
        }
      };
      f << "{\"left\":\"";
      side(false);
      f << "\",\"right\":\"";
      side(true);
      f << "\"}";
    }
    const ChildRun r = run_child({std::string(PARAVONIX_BIN_DIR) + "/paravonix-invoke", "diff_texts_cmd"}, dir, args);
    ASSERT_EQ(exit_code(r), 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("{\"rows\":[{\"rowIndex\":0,")) << r.out.substr(0, 100);
    EXPECT_NE(r.out.find("\"totalHunks\":" + std::to_string(shape.lines / 100) + ","), std::string::npos);
    EXPECT_LT(r.peak_kib, static_cast<long>(inputs / 1024 * 3)) << "peak resident set in KiB, inputs " << inputs;
  }
}

// A file named like a byte patch's undo journal, holding the journal's magic and 3 GiB of holes, as any folder
// unpacked from a download may: a compare reads its header only, keeps it, and counts it as an ordinary file.
TEST_F(HostileInputs, AFileNamedLikeAnUndoJournalIsAnOrdinaryFile) {
  fs::create_directories(dir / "L");
  fs::create_directories(dir / "R");
  write(dir / "L/a.bin", "same");
  write(dir / "R/a.bin", "same");
  const fs::path named = dir / "L/.paravonix-undo-a.bin";
  write(named, "PVXUNDO1");
  fs::resize_file(named, 3ull << 30);
  const ChildRun r = run_child({std::string(PARAVONIX_BIN_DIR) + "/paravonix", "--exit-code", (dir / "L").string(),
                                (dir / "R").string()},
                               dir);
  EXPECT_EQ(exit_code(r), 1) << r.out << r.err;
  EXPECT_NE(r.out.find("1 same, 0 different, 0 left-newer, 0 right-newer, 1 left-only"), std::string::npos) << r.out;
  EXPECT_LT(r.peak_kib, 200L * 1024) << "peak resident set in KiB";
  ASSERT_TRUE(fs::exists(named));
  EXPECT_EQ(fs::file_size(named), 3ull << 30);
}

namespace {

// A chain of `depth` folders "d" with a file at every 100th level and at the bottom, made by descriptors (the
// whole path is longer than the system takes at once). Returns the files' count.
int make_deep_tree(const fs::path& root, int depth) {
  fs::create_directories(root);
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
  int files = 0;
  for (int level = 1; level <= depth; ++level) {
    if (::mkdirat(fd, "d", 0755) != 0) return -1;
    const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
    if (level % 100 == 0 || level == depth) {
      const int f = ::openat(fd, "f.txt", O_WRONLY | O_CREAT, 0644);
      const std::string text = "level " + std::to_string(level) + "\n";
      if (f < 0 || ::write(f, text.data(), text.size()) != ssize_t(text.size())) return -1;
      ::close(f);
      ++files;
    }
  }
  ::close(fd);
  return files;
}

// The text of the file at the bottom of such a chain, read by descriptors.
std::string deepest_file(const fs::path& root) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
  for (int next; (next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY)) >= 0; fd = next) ::close(fd);
  const int f = ::openat(fd, "f.txt", O_RDONLY);
  ::close(fd);
  if (f < 0) return {};
  char buf[64];
  const ssize_t n = ::read(f, buf, sizeof buf);
  ::close(f);
  return n > 0 ? std::string(buf, std::size_t(n)) : std::string();
}

std::size_t expect_valid_trash(const fs::path& trash, const std::string& path_start);

// Adds a file and an empty folder at the bottom of such a chain; the bottom folder's path below root.
std::string add_at_bottom(const fs::path& root) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
  std::string rel;
  for (int next; (next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY)) >= 0; fd = next) ::close(fd), rel += "d/";
  const int f = ::openat(fd, "extra.txt", O_WRONLY | O_CREAT, 0644);
  if (f >= 0) ::close(f);
  ::mkdirat(fd, "emptydir", 0755);
  ::close(fd);
  return rel;
}

}  // namespace

// A deep tree syncs whole, its deepest file reached, in bounded memory. (How its time compares with the compare's
// is a benchmark's question: a busy machine would make a timed check here fail.)
TEST_F(HostileInputs, DeepTreesSyncWholeInBoundedMemory) {
  const std::string bin = std::string(PARAVONIX_BIN_DIR) + "/paravonix";
  for (int depth : {1000, 3000}) {
    SCOPED_TRACE(depth);
    const fs::path left = dir / ("left" + std::to_string(depth)), right = dir / ("right" + std::to_string(depth));
    const int files = make_deep_tree(left, depth);
    ASSERT_GT(files, 0);
    fs::create_directories(right);
    const ChildRun cmp = run_child({bin, "--exit-code", "--kind", "folder", left.string(), right.string()}, dir);
    EXPECT_EQ(exit_code(cmp), 1) << cmp.out << cmp.err;
    const ChildRun sync = run_child({bin, "--sync", "update-lr", left.string(), right.string()}, dir);
    EXPECT_EQ(exit_code(sync), 0) << sync.out << sync.err;
    EXPECT_NE(sync.out.find("copied " + std::to_string(files) + " file(s)"), std::string::npos) << sync.out;
    EXPECT_EQ(deepest_file(right), "level " + std::to_string(depth) + "\n");
    EXPECT_LT(sync.peak_kib, 600L * 1024) << "peak resident set in KiB";
    // What only the bottom of the copy has goes to the Trash, recorded under its whole path; then the trees
    // compare the same, every file read however long its path.
    const std::string bottom = add_at_bottom(right);
    const ChildRun to_trash = run_child({bin, "--sync", "mirror-lr", left.string(), right.string()}, dir);
    EXPECT_EQ(exit_code(to_trash), 0) << to_trash.out << to_trash.err;
    EXPECT_NE(to_trash.out.find("deleted 2 item(s)"), std::string::npos) << to_trash.out;
    EXPECT_EQ(expect_valid_trash(dir / "data" / "Trash", right.string() + "/" + bottom), 2u);
    fs::remove_all(dir / "data" / "Trash");
    const ChildRun same = run_child({bin, "--exit-code", "--kind", "folder", left.string(), right.string()}, dir);
    EXPECT_EQ(exit_code(same), 0) << same.out << same.err;
    EXPECT_NE(same.out.find(" 0 error(s)"), std::string::npos) << same.out;
    // And a mirror from an empty folder takes the whole tree away again, however long its paths.
    const fs::path none = dir / "none";
    fs::create_directories(none);
    const ChildRun mirror = run_child({bin, "--sync", "mirror-lr", "--permanent-delete", none.string(), right.string()}, dir);
    EXPECT_EQ(exit_code(mirror), 0) << mirror.out << mirror.err;
    EXPECT_TRUE(fs::is_empty(right));
    EXPECT_LT(mirror.peak_kib, 600L * 1024) << "peak resident set in KiB";
  }
}

namespace {

// What a freedesktop Trash reader requires: every info file names its item and has it in files/, every item has
// its info file, and nothing else lies in info/. `path_start` is how each recorded Path= begins.
std::size_t expect_valid_trash(const fs::path& trash, const std::string& path_start) {
  std::size_t items = 0;
  if (fs::exists(trash / "info"))
    for (const auto& e : fs::directory_iterator(trash / "info")) {
      const std::string name = e.path().filename().string();
      EXPECT_TRUE(name.ends_with(".trashinfo")) << "temporary left: " << name;
      if (!name.ends_with(".trashinfo")) continue;
      const std::string text = slurp(e.path());
      EXPECT_TRUE(text.starts_with("[Trash Info]\nPath=" + path_start)) << name << ": " << text;
      EXPECT_NE(text.find("\nDeletionDate="), std::string::npos) << name;
      EXPECT_TRUE(fs::exists(fs::symlink_status(trash / "files" / name.substr(0, name.size() - 10))))
          << "info file without its item: " << name;
    }
  if (fs::exists(trash / "files"))
    for (const auto& e : fs::directory_iterator(trash / "files")) {
      ++items;
      EXPECT_TRUE(fs::exists(trash / "info" / (e.path().filename().string() + ".trashinfo")))
          << "item without its info file: " << e.path();
    }
  return items;
}

// A file system of its own for a test: a tmpfs mounted for it when the system lets it, else /dev/shm when that
// is another device than `dir`; empty when neither.
struct OtherFileSystem {
  fs::path top, work;
  bool mounted = false;
  explicit OtherFileSystem(const fs::path& dir) {
    const fs::path mnt = dir / "mnt";
    fs::create_directories(mnt);
    if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64m") == 0) {
      mounted = true;
      top = work = mnt;
      return;
    }
    struct stat a {}, b {};
    if (::stat(dir.c_str(), &a) == 0 && ::stat("/dev/shm", &b) == 0 && a.st_dev != b.st_dev) {
      char tmpl[] = "/dev/shm/pv-other-XXXXXX";
      if (::mkdtemp(tmpl) != nullptr) top = "/dev/shm", work = tmpl;
    }
  }
  ~OtherFileSystem() {
    std::error_code ec;
    if (mounted) ::umount2(top.c_str(), MNT_DETACH);
    else if (!work.empty()) fs::remove_all(work, ec), fs::remove_all(top / (".Trash-" + std::to_string(::geteuid())), ec);
  }
};

}  // namespace

// Mirrors killed at many points of their deletions, to the home Trash and to the Trash of another file system:
// no file is lost, and after the next run the Trash is whole, with no entry half made.
TEST_F(HostileInputs, KilledMirrorsLeaveAValidTrashAfterTheNextRun) {
  const std::string bin = std::string(PARAVONIX_BIN_DIR) + "/paravonix";
  OtherFileSystem other(dir);
  struct Place {
    const char* what;
    fs::path work, trash;
    std::string recorded;  // the start of each Path=, before the folder's name
  };
  std::vector<Place> places = {{"home Trash", dir, dir / "data" / "Trash", dir.string() + "/"}};
  if (other.work.empty()) std::printf("no other file system here: only the home Trash is checked\n");
  else places.push_back({"another file system", other.work, other.top / (".Trash-" + std::to_string(::geteuid())),
                         other.work == other.top ? "" : other.work.lexically_relative(other.top).string() + "/"});
  for (const Place& place : places) {
    SCOPED_TRACE(place.what);
    // The first mirror runs to its end; the others are killed at points spread over the time it took.
    double whole = 0;
    int interrupted = 0;
    for (int run = 0; run <= 24; ++run) {
      SCOPED_TRACE(run);
      const std::string name = "full" + std::to_string(run);
      const fs::path full = place.work / name, empty = dir / "empty";
      fs::create_directories(full);
      fs::create_directories(empty);
      for (int i = 0; i < 400; ++i) write(full / ("f" + std::to_string(i)), std::to_string(i));
      const std::vector<std::string> mirror = {bin, "--sync", "mirror-lr", empty.string(), full.string()};
      const auto t0 = std::chrono::steady_clock::now();
      const pid_t pid = spawn_child(mirror, dir);
      if (run > 0) {
        ::usleep(useconds_t(whole * 1e6 * run / 25));
        ::kill(pid, SIGKILL);
      }
      const ChildRun r = finish_child(pid, dir, t0);
      if (run == 0) {
        ASSERT_EQ(exit_code(r), 0) << r.out << r.err;
        whole = r.seconds;
      }
      std::size_t kept = 0;
      for (const auto& e : fs::directory_iterator(full)) kept += e.is_regular_file();
      interrupted += kept > 0 && kept < 400;
      const ChildRun next = run_child(mirror, dir);
      EXPECT_EQ(exit_code(next), 0) << next.out << next.err;
      EXPECT_TRUE(fs::is_empty(full));
      EXPECT_EQ(expect_valid_trash(place.trash, place.recorded + name + "/f"), 400u);
      fs::remove_all(place.trash);
      fs::remove_all(full);
    }
    std::printf("%s: mirrors killed while deleting: %d of 24\n", place.what, interrupted);
  }
}

// Members under keys the command does not read are taken out before the parse; anything in doubt is left to
// the reader, whose verdict on the whole text stands.
TEST(ArgumentText, UnreadMembersAreTakenOutUnbuilt) {
  using paravonix::app::drop_unread_members;
  const std::vector<std::string> keys = {"path", "options"};
  struct Case {
    std::string in, out;
  } cases[] = {
      {R"({"path":"a","pad":[{},{"x":[1,-2.5e3,true,null,"\u00e9"]}]})", R"({"path":"a"})"},
      {R"( { "pad" : 1 , "options" : { "k" : 1 } , "path" : "b" } )", R"( {"options" : { "k" : 1 },"path" : "b"} )"},
      {R"({"pad":{},"path":"a","path":"b"})", R"({"path":"a","path":"b"})"},
      // Escaped keys are kept: the reader decides what they name.
      {R"({"p\u0061th":"a","x":0})", R"({"p\u0061th":"a"})"},
      // Left whole: broken, a surrogate, too deep, nothing to take out, no object.
      {R"({"path":"a","pad":[1,]})", R"({"path":"a","pad":[1,]})"},
      {R"({"path":"a","pad":"\ud800"})", R"({"path":"a","pad":"\ud800"})"},
      {R"({"pad":)" + std::string(200, '[') + std::string(200, ']') + "}",
       R"({"pad":)" + std::string(200, '[') + std::string(200, ']') + "}"},
      {R"({"path":"a"})", R"({"path":"a"})"},
      {R"([{"pad":1}])", R"([{"pad":1}])"},
      {R"({"pad":1} x)", R"({"pad":1} x)"},
      {"{\"pad\":\"\xff\"}", "{\"pad\":\"\xff\"}"},
  };
  for (auto& c : cases) {
    std::string text = c.in;
    drop_unread_members(text, keys);
    EXPECT_EQ(text, c.out) << c.in;
    auto copy = paravonix::app::without_unread_members(c.in, keys);
    if (c.in == c.out) EXPECT_FALSE(copy) << c.in;
    else ASSERT_TRUE(copy) << c.in;
  }
  // The window's message: only its arguments are shortened, by the named command's keys.
  std::string msg = R"({"op":"invoke","cmd":"c","args":{"path":"a","pad":[{},{}]},"key":"k","kept":{"path":1}})";
  paravonix::app::drop_unread_envelope_members(msg, [&](std::string_view name) { return name == "c" ? &keys : nullptr; });
  EXPECT_EQ(msg, R"({"op":"invoke","cmd":"c","args":{"path":"a"},"key":"k","kept":{"path":1}})");
  std::string other = R"({"op":"invoke","cmd":"d","args":{"pad":1}})";
  paravonix::app::drop_unread_envelope_members(other, [&](std::string_view name) { return name == "c" ? &keys : nullptr; });
  EXPECT_EQ(other, R"({"op":"invoke","cmd":"d","args":{"pad":1}})");
}

// A text past the limit is refused before it is parsed.
TEST(ArgumentText, PastTheLimitIsRefusedUnparsed) {
  paravonix::app::CommandTable table;
  // Pages never touched: the size alone answers.
  const std::size_t n = paravonix::app::kMaxArgumentTextBytes + 1;
  void* pages = ::mmap(nullptr, n, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  const auto r = table.call_json("get_app_info_cmd", std::string_view(static_cast<const char*>(pages), n));
  ::munmap(pages, n);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, paravonix::app::kArgumentTextTooLarge);
}
