/*
 * Exercises path validation, archive and snapshot detection, home expansion and atomic file
 * replacement against a real file system. The path tests run tables of inputs through one function
 * and compare exact results, error text included. The atomic write tests work inside a scratch
 * folder and afterwards check content, mode and the complete list of names, so a leftover
 * temporary shows up as an extra entry. Several tests change state that belongs to the whole
 * process: environment variables, umask, current folder, the temporary-file hook and the
 * unnamed-temporary switch. Each such change has to be undone before later tests run, and the
 * tests that predict temporary names rely on no other writer advancing the shared counter
 * meanwhile.
 */
#include "paravonix/core/paths.hpp"
#include "paravonix/core/temp_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace paravonix::core;
using namespace std::string_literals;

namespace {

// Owns a fresh folder for one test and deletes it when the test scope ends, also when a failed
// ASSERT returns early.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "pv-paths-XXXXXX").string();
    // mkdtemp replaces the six X characters inside tmpl itself, which is why the template is a
    // mutable local string and not a literal.
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    // Removing entries needs write and search permission on the folder, so the owner bits are
    // added back first. The error_code overloads keep the destructor from throwing if cleanup
    // fails.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Returns the bytes unchanged, embedded NULs included. A file that cannot be opened yields an
// empty string, the same as an empty file.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Creates the file or truncates an existing one. The stream is closed on return, so the bytes are
// visible to whatever the test does next.
void spit(const fs::path& p, std::string_view s) {
  std::ofstream out(p, std::ios::binary);
  out << s;
}

// Dot files are listed too, since directory_iterator skips just "." and "..", so a forgotten
// ".paravonix-tmp-..." file makes an exact comparison fail.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// Follows symbolic links, so a link reports the mode of its target. The mask 07777 drops the file
// type bits and keeps the permissions with the setuid, setgid and sticky bits.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Has to match the writer's own naming scheme, because tests use it to occupy names in advance.
// With process id 1234 and n 7 it gives ".paravonix-tmp-1234-7.tmp".
fs::path temp_name(const fs::path& dir, std::uint64_t n) {
  return dir / fmt::format(".paravonix-tmp-{}-{}.tmp", ::getpid(), n);
}

// Saves and restores the variables home_dir reads.
class HomeEnv {
 public:
  HomeEnv() {
    // A variable that is unset is not recorded. The destructor first clears both names and then
    // puts back the recorded ones, so one that was absent before the test is absent again
    // afterwards.
    for (const char* k : {"HOME", "USERPROFILE"})
      if (const char* v = std::getenv(k)) saved_.emplace_back(k, v);
  }
  ~HomeEnv() {
    ::unsetenv("HOME");
    ::unsetenv("USERPROFILE");
    for (const auto& [k, v] : saved_) ::setenv(k.c_str(), v.c_str(), 1);
  }
  // Null unsets a variable while "" sets it to an empty value; home_dir treats the two
  // differently, so callers must choose deliberately.
  static void set(const char* home, const char* profile) {
    home ? ::setenv("HOME", home, 1) : ::unsetenv("HOME");
    profile ? ::setenv("USERPROFILE", profile, 1) : ::unsetenv("USERPROFILE");
  }

 private:
  std::vector<std::pair<std::string, std::string>> saved_;
};

}  // namespace

// Matching ignores ASCII case and trailing separators of either kind, and looks at the last
// component, so "d.zip//" is a zip but "dir.zip/readme" is nothing. The final suffix decides:
// "a.tar.gz.zip" is a zip. The pair ".tar.gz" outranks plain ".gz", so "Data.TAR.GZ" gives tarGz
// while "notes.gz" gives gz. A bare "zip" without a dot does not count.
TEST(ArchiveKindFromName, NamesAndKinds) {
  const std::vector<std::pair<std::string, std::optional<ArchiveKind>>> cases = {
      {"Data.TAR.GZ", ArchiveKind::tarGz}, {"x.tgz", ArchiveKind::tarGz},      {"x.tar.bz2", std::nullopt},
      {"x.JAR", ArchiveKind::zip},         {".zip", ArchiveKind::zip},         {"zip", std::nullopt},
      {"a.7Z\\", ArchiveKind::sevenZip},   {"a.tar.gz.zip", ArchiveKind::zip}, {"notes.gz", ArchiveKind::gz},
      {"backup.rar", std::nullopt},        {"x.tar", ArchiveKind::tar},        {"d.zip//", ArchiveKind::zip},
      {"w.whl", ArchiveKind::zip},         {"v.VSIX", ArchiveKind::zip},       {"n.nupkg", ArchiveKind::zip},
      {"a.war", ArchiveKind::zip},         {"a.ear", ArchiveKind::zip},        {"a.apk", ArchiveKind::zip},
      {"a.aar", ArchiveKind::zip},         {"x.", std::nullopt},               {"", std::nullopt},
      {"dir.zip/readme", std::nullopt},    {"tgz", std::nullopt},              {"\xC3\x84.ZIP", ArchiveKind::zip},
  };
  for (const auto& [name, kind] : cases) EXPECT_EQ(archive_kind_from_name(name), kind) << name;
}

// The table fixes the order of the checks as well as the text: "..\0" reports the NUL byte, not
// the traversal. Both slash styles separate components, and a drive prefix does not hide the dots
// in "C:..\\x". Just a component of exactly two dots is refused, so "..." and "a..b" pass. Blank
// input includes U+3000 and U+00A0.
TEST(ValidateUserPath, MessagesByteForByte) {
  const std::string traversal = "拒绝包含 '..' 的路径 / Traversal path rejected: ";
  struct Case {
    // Kept as std::string because some cases hold a NUL; their s suffix preserves the full length,
    // where a plain literal would be cut at the NUL.
    std::string path;
    // An empty optional means that the path must be accepted. Bytes that are not UTF-8 do not
    // cause refusal by themselves, but inside a message 0xFF is shown as U+FFFD.
    std::optional<CoreError> error;
  };
  const std::vector<Case> cases = {
      {"", CoreError::invalid_input("路径不能为空 / Path cannot be empty")},
      {"   ", CoreError::invalid_input("路径不能为空 / Path cannot be empty")},
      {"\t\u3000\u00A0", CoreError::invalid_input("路径不能为空 / Path cannot be empty")},
      {"a\0b"s, CoreError::invalid_input("路径包含非法空字符 / Path contains NUL byte")},
      {"..\0"s, CoreError::invalid_input("路径包含非法空字符 / Path contains NUL byte")},
      {"C:\\a\\..\\b", CoreError::permission_denied(traversal + "C:\\a\\..\\b")},
      {"../x", CoreError::permission_denied(traversal + "../x")},
      {"a/../b", CoreError::permission_denied(traversal + "a/../b")},
      {"a\\..\\b", CoreError::permission_denied(traversal + "a\\..\\b")},
      {"/srv/x/..", CoreError::permission_denied(traversal + "/srv/x/..")},
      {"..", CoreError::permission_denied(traversal + "..")},
      {"C:..\\x", CoreError::permission_denied(traversal + "C:..\\x")},
      {"\\\\?\\C:\\a\\..\\b", CoreError::permission_denied(traversal + "\\\\?\\C:\\a\\..\\b")},
      {"\\\\?\\C:..", CoreError::permission_denied(traversal + "\\\\?\\C:..")},
      {"x/\xFF/../y", CoreError::permission_denied(traversal + "x/\xEF\xBF\xBD/../y")},
      {"C:\\a\\...\\b", std::nullopt},
      {"a..b", std::nullopt},
      {"..a/b..", std::nullopt},
      {"./x/./y", std::nullopt},
      {" a b ", std::nullopt},
      {"relative/missing.txt", std::nullopt},
      {"/\xFF\xFE", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto r = validate_user_path(fs::path(c.path));
    if (c.error) {
      // ASSERT and not EXPECT, because error() may be read only when the result holds no value.
      ASSERT_FALSE(r) << c.path;
      EXPECT_EQ(r.error(), *c.error) << c.path;
    } else {
      EXPECT_TRUE(r) << c.path << ": " << r.error().message;
    }
  }
  // The category prefix belongs to the display form and is not part of the stored message compared
  // above.
  EXPECT_EQ(display_core_error(validate_user_path("../x").error()),
            "权限受限: 拒绝包含 '..' 的路径 / Traversal path rejected: ../x");
}

// Outer blanks go first, then the quotes, even doubled ones; blanks inside the quotes stay. A
// tilde expands just when it stands alone or is followed by a slash or backslash, so "~bob/x" and
// "a/~/b" are untouched. Validation sees the expanded text: "~/../etc" becomes "/home/u/../etc",
// and that is the path the refusal names.
TEST(ResolveUserPath, TrimsQuotesAndExpandsHome) {
  HomeEnv env;
  // With HOME unset the expected "/home/u" can come solely from USERPROFILE, so the test does not
  // depend on the account running it.
  HomeEnv::set(nullptr, "/home/u");
  struct Case {
    std::string text;
    // A string is the resolved path that must come back, a CoreError the exact refusal; the loop
    // branches on which one is held.
    std::variant<std::string, CoreError> want;
  };
  const std::string traversal = "拒绝包含 '..' 的路径 / Traversal path rejected: ";
  const std::vector<Case> cases = {
      {"  \"C:\\Data\\x.txt\"  ", "C:\\Data\\x.txt"s},
      {"\"\"/srv/a b\"\"", "/srv/a b"s},
      {"\" inner blanks \"", " inner blanks "s},
      {"\"\"", CoreError::invalid_input("路径不能为空 / Path cannot be empty")},
      {" \t ", CoreError::invalid_input("路径不能为空 / Path cannot be empty")},
      {"\" \"", CoreError::invalid_input("路径不能为空 / Path cannot be empty")},
      {"~", "/home/u"s},
      {"~\\docs", "/home/u/docs"s},
      {"~/docs/a.txt", "/home/u/docs/a.txt"s},
      {"  \"~/x\"  ", "/home/u/x"s},
      {"~bob/x", "~bob/x"s},
      {"a/~/b", "a/~/b"s},
      {"relative/x", "relative/x"s},
      {"~/../etc", CoreError::permission_denied(traversal + "/home/u/../etc")},
      {"\"a\0b\""s, CoreError::invalid_input("路径包含非法空字符 / Path contains NUL byte")},
  };
  for (const auto& c : cases) {
    const auto r = resolve_user_path(c.text);
    if (const auto* want = std::get_if<std::string>(&c.want)) {
      ASSERT_TRUE(r) << c.text << ": " << r.error().message;
      EXPECT_EQ(r->native(), *want) << c.text;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), std::get<CoreError>(c.want)) << c.text;
    }
  }
}

// HOME wins over USERPROFILE, which is consulted only if HOME is unset. Without a usable home
// folder the tilde is kept as literal text and resolving still succeeds.
TEST(ResolveUserPath, HomeSources) {
  HomeEnv env;
  struct Case {
    const char* home;
    const char* profile;
    std::optional<std::string> home_dir;
    std::string tilde;
  };
  const std::vector<Case> cases = {
      {"/h", "/p", "/h", "/h"},
      {nullptr, "/p", "/p", "/p"},
      {nullptr, nullptr, std::nullopt, "~"},
      {"", "/p", std::nullopt, "~"},  // an empty HOME does not fall back
      {nullptr, "", std::nullopt, "~"},
  };
  for (const auto& c : cases) {
    HomeEnv::set(c.home, c.profile);
    const auto h = home_dir();
    // The optional path is turned into an optional string so that "no home folder" and a
    // particular value go through one comparison.
    EXPECT_EQ(h ? std::optional(h->native()) : std::nullopt, c.home_dir) << (c.home ? c.home : "(unset)");
    const auto r = resolve_user_path("~");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->native(), c.tilde);
  }
  HomeEnv::set(nullptr, nullptr);
  EXPECT_EQ(resolve_user_path("~/docs")->native(), "~/docs");
}

TEST(DisplayPath, StripsExtendedPrefixesOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\\\\?\\UNC\\srv\\share\\f", "\\\\srv\\share\\f"},
      {"\\\\?\\C:\\f", "C:\\f"},
      {"\\\\?\\unc\\srv\\x", "unc\\srv\\x"},
      {"C:/a/b", "C:/a/b"},
      {"/home/u/a.txt", "/home/u/a.txt"},
      {"\\\\srv\\share", "\\\\srv\\share"},
      {"/x/\xFF\xC3(", "/x/\xEF\xBF\xBD\xEF\xBF\xBD("},
      {"/x/\xE2\x82", "/x/\xEF\xBF\xBD"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(display_path(fs::path(in)), want) << in;
}

// A leading dot starts a hidden name, not an extension, so ".pvsnap" is no snapshot, whereas
// "..pvsnap" has the stem "." and qualifies. A trailing slash is ignored, but in "a.pvsnap/.." the
// last component is "..". A name that is not valid UTF-8 is rejected.
TEST(IsSnapshotPath, ExtensionOfLastComponent) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"x.PVSNAP", true},      {"/a/b/c.pvsnap", true}, {".pvsnap", false},   {"d/.pvsnap", false},
      {"..pvsnap", true},      {"a.pvsnap/", true},     {"a.pvsnap/..", false}, {"a.pvsnapx", false},
      {"a.pvsnap.bak", false}, {"\xFF.pvsnap", false},  {"", false},          {"pvsnap", false},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(is_snapshot_path(fs::path(in)), want) << in;
}

// The kind comes from the name given, and the file behind it must be regular: link.tgz points to
// x.ZIP and still yields tarGz. A folder, a FIFO and a dangling link yield nothing in spite of
// their suffix.
TEST(ArchiveKindFromPath, ExistingRegularFilesOnly) {
  TempDir t;
  const fs::path& d = t.path();
  spit(d / "x.ZIP", "PK");
  // Differs from the file above in case alone, so this test needs a case-sensitive file system.
  fs::create_directory(d / "x.zip");
  fs::create_symlink("x.ZIP", d / "link.tgz");
  fs::create_symlink("gone", d / "dangling.zip");
  ASSERT_EQ(::mkfifo((d / "p.zip").c_str(), 0600), 0);
  spit(d / "\xFF.zip", "PK");

  const std::vector<std::pair<fs::path, std::optional<ArchiveKind>>> cases = {
      {d / "x.ZIP", ArchiveKind::zip},    {d / "x.zip", std::nullopt},       {d / "missing.zip", std::nullopt},
      {d / "link.tgz", ArchiveKind::tarGz}, {d / "dangling.zip", std::nullopt}, {d / "p.zip", std::nullopt},
      {d / "\xFF.zip", std::nullopt},
  };
  for (const auto& [p, kind] : cases) {
    EXPECT_EQ(archive_kind_from_path(p), kind) << p;
    EXPECT_EQ(is_archive_path(p), kind.has_value()) << p;
  }
}

TEST(AtomicWrite, NewFileWithParentsAndUmaskMode) {
  TempDir t;
  // New files start from 0666, and 0666 with the 027 bits removed is 0640. The umask is
  // process-wide, so it is restored before the first ASSERT, which could leave the function.
  const mode_t old = ::umask(027);
  const fs::path target = t.path() / "a" / "b" / "new.txt";
  const auto r = atomic_write_file(target, "hello\n");
  ::umask(old);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(slurp(target), "hello\n");
  EXPECT_EQ(mode_of(target), 0640u);
  EXPECT_EQ(names_in(target.parent_path()), std::set<std::string>{"new.txt"});

  ASSERT_TRUE(atomic_write_file(target, ""));
  EXPECT_EQ(slurp(target), "");
  // Includes a zero byte and 0xFF to show that the span overload neither stops at NUL nor converts
  // text.
  const std::vector<std::uint8_t> bin = {0, 1, 2, 0xFF};
  ASSERT_TRUE(atomic_write_file(target, std::span<const std::uint8_t>(bin)));
  EXPECT_EQ(slurp(target), "\0\1\2\xFF"s);
}

TEST(AtomicWrite, KeepsModeIncludingReadOnly) {
  TempDir t;
  // The mode is set with chmod because creation would be filtered by the umask. For 0444 and 0400
  // an ordinary user could not open the target for writing, so the new content has to arrive by
  // replacing the file.
  for (const mode_t mode : {0640u, 0444u, 0400u, 0755u}) {
    const fs::path target = t.path() / fmt::format("m{:o}.txt", mode);
    spit(target, "old");
    ASSERT_EQ(::chmod(target.c_str(), mode), 0);
    const auto r = atomic_write_file(target, "new contents");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(slurp(target), "new contents");
    EXPECT_EQ(mode_of(target), mode);
  }
}

namespace {
// The hook receives nothing but the temporary's path, so it leaves its findings in these globals.
// g_seen_in must name the folder to list before the hook is installed.
fs::path g_seen_temp, g_seen_in;
std::set<std::string> g_seen_names;
mode_t g_seen_mode = 0;
std::string g_seen_bytes;
// Runs when the bytes are written but the target is not yet replaced. Returning an empty
// error_code lets the write go on.
std::error_code record_temp(const fs::path& temp) {
  g_seen_temp = temp;
  g_seen_names = names_in(g_seen_in);
  struct stat st {};
  // An unnamed temporary is shown as its descriptor's entry under /proc, a link to the file itself.
  ::stat(temp.c_str(), &st);
  // Anything that is not a regular file records mode 0, which fails the later comparison with
  // 0600.
  g_seen_mode = S_ISREG(st.st_mode) ? (st.st_mode & 07777) : 0;
  g_seen_bytes = slurp(temp);
  return {};
}
// Returning an error from the hook makes the write give up at that point, which imitates a full
// disk without filling one.
std::error_code fail_temp(const fs::path&) { return std::make_error_code(std::errc::no_space_on_device); }
}  // namespace

// Where the file system allows, the temporary has no name: nothing appears beside the target while it is written.
// Where it must be named (forced here), it takes the next free name of pid and counter, never through a link
// planted at a name; so does an unnamed one for the instant before it replaces the target.
TEST(AtomicWrite, TempFileIsPrivateNewAndNamedOnlyWhereItMustBe) {
  // Both passes expect the same final state; they differ in what is visible while the hook runs.
  // The unnamed pass needs a temporary folder whose file system supports such files.
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed" : "named");
    detail::set_unnamed_temps_allowed(unnamed);
    TempDir t;
    const fs::path target = t.path() / "t.txt";
    spit(target, "old");
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);

    // Peeking does not consume a number. If n is 5, the planted link blocks name 5, the writer
    // takes 6 and the counter ends at 7, the n + 2 checked below.
    const std::uint64_t n = detail::peek_temp_name_counter();
    spit(t.path() / "victim", "victim");
    // If the writer opened this name through the link, the payload would land in victim, which is
    // compared again after the write.
    fs::create_symlink(t.path() / "victim", temp_name(t.path(), n));
    const std::set<std::string> before = {"t.txt", "victim", temp_name(t.path(), n).filename()};

    g_seen_in = t.path();
    detail::set_temp_file_hook(record_temp);
    const auto r = atomic_write_file(target, "payload");
    detail::set_temp_file_hook(nullptr);
    ASSERT_TRUE(r) << r.error().message();

    if (unnamed) {
      EXPECT_TRUE(g_seen_temp.string().starts_with("/proc/self/fd/")) << g_seen_temp;
      EXPECT_EQ(g_seen_names, before);
    } else {
      EXPECT_EQ(g_seen_temp, temp_name(t.path(), n + 1));
      EXPECT_EQ(g_seen_names.size(), before.size() + 1);
    }
    // The content stays private to the owner until the end: the target's 0644 is not yet on the
    // temporary here, but it is on the finished file.
    EXPECT_EQ(g_seen_mode, 0600u);
    EXPECT_EQ(g_seen_bytes, "payload");
    EXPECT_EQ(slurp(t.path() / "victim"), "victim");
    EXPECT_EQ(slurp(target), "payload");
    EXPECT_EQ(mode_of(target), 0644u);
    EXPECT_EQ(detail::peek_temp_name_counter(), n + 2);
    EXPECT_EQ(names_in(t.path()), before);
  }
  // The switch outlives this test, and the last pass left it off.
  detail::set_unnamed_temps_allowed(true);
}

TEST(AtomicWrite, ReplacesTheFileALinkPointsTo) {
  TempDir t;
  const fs::path& d = t.path();
  fs::create_directory(d / "real");
  spit(d / "real" / "f.txt", "old");
  ASSERT_EQ(::chmod((d / "real" / "f.txt").c_str(), 0444), 0);
  // A relative link is resolved against the folder that holds the link. hop2 therefore leads
  // through hop1 to real/f.txt, and both links must survive the write.
  fs::create_symlink("real/f.txt", d / "hop1");
  fs::create_symlink(d / "hop1", d / "hop2");
  fs::create_symlink("real/later.txt", d / "dangling");

  ASSERT_TRUE(atomic_write_file(d / "hop2", "via links"));
  EXPECT_TRUE(fs::is_symlink(d / "hop1"));
  EXPECT_TRUE(fs::is_symlink(d / "hop2"));
  EXPECT_EQ(fs::read_symlink(d / "hop2"), d / "hop1");
  EXPECT_EQ(slurp(d / "real" / "f.txt"), "via links");
  EXPECT_EQ(mode_of(d / "real" / "f.txt"), 0444u);

  // A dangling link is followed as well: the missing file is created where it points, and the link
  // stays a link.
  ASSERT_TRUE(atomic_write_file(d / "dangling", "created"));
  EXPECT_TRUE(fs::is_symlink(d / "dangling"));
  EXPECT_EQ(slurp(d / "real" / "later.txt"), "created");
  EXPECT_EQ(names_in(d), (std::set<std::string>{"real", "hop1", "hop2", "dangling"}));
  EXPECT_EQ(names_in(d / "real"), (std::set<std::string>{"f.txt", "later.txt"}));

  fs::create_symlink("loop2", d / "loop1");
  fs::create_symlink("loop1", d / "loop2");
  // Following links has to end with an error when they form a circle.
  const auto r = atomic_write_file(d / "loop1", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), std::errc::too_many_symbolic_link_levels);
}

TEST(AtomicWrite, FailsWhenTheNext32NamesExist) {
  TempDir t;
  const fs::path target = t.path() / "keep.txt";
  spit(target, "original");
  const std::uint64_t n = detail::peek_temp_name_counter();
  // Occupies the names n to n + 31, which is every attempt one write makes. Together with keep.txt
  // the folder then holds the 33 entries counted below.
  for (std::uint64_t i = 0; i < 32; ++i) spit(temp_name(t.path(), n + i), "");

  const auto r = atomic_write_file(target, "new");
  ASSERT_FALSE(r);
  // The error compares equal to file_exists yet carries a message of its own.
  EXPECT_EQ(r.error(), std::errc::file_exists);
  EXPECT_EQ(r.error().message(), "failed to allocate unique temporary file for atomic write");
  EXPECT_EQ(slurp(target), "original");
  EXPECT_EQ(names_in(t.path()).size(), 33u);

  // The counter moved past the blocked names, so the next write finds a free one.
  ASSERT_TRUE(atomic_write_file(target, "new"));
  EXPECT_EQ(slurp(target), "new");
}

TEST(AtomicWrite, BareFileNameGoesToCurrentFolder) {
  TempDir t;
  const fs::path cwd = fs::current_path();
  fs::current_path(t.path());
  // A bare name has an empty parent path, which must mean the current folder.
  const auto r = atomic_write_file("bare.txt", "here");
  // Restored before any ASSERT can return, and before TempDir deletes the folder the process would
  // still be standing in.
  fs::current_path(cwd);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(slurp(t.path() / "bare.txt"), "here");
  EXPECT_EQ(names_in(t.path()), std::set<std::string>{"bare.txt"});
}

TEST(AtomicWrite, FailuresLeaveTargetAndNoTempFile) {
  TempDir t;
  const fs::path& d = t.path();
  // The folder has content, so both its survival and that of the file inside can be checked after
  // the refused write.
  fs::create_directory(d / "dir");
  spit(d / "dir" / "inside", "x");
  auto r = atomic_write_file(d / "dir", "bytes");
  ASSERT_FALSE(r);
  EXPECT_EQ(slurp(d / "dir" / "inside"), "x");
  EXPECT_EQ(names_in(d), std::set<std::string>{"dir"});

  spit(d / "t.txt", "old");
  detail::set_temp_file_hook(fail_temp);
  r = atomic_write_file(d / "t.txt", "new");
  detail::set_temp_file_hook(nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), std::errc::no_space_on_device);
  EXPECT_EQ(slurp(d / "t.txt"), "old");
  EXPECT_EQ(names_in(d), (std::set<std::string>{"dir", "t.txt"}));

  // A parent that is a file cannot be created.
  r = atomic_write_file(d / "t.txt" / "x", "new");
  ASSERT_FALSE(r);
  EXPECT_EQ(slurp(d / "t.txt"), "old");

  // Root ignores permission bits, so the read-only folder would not stop it and the case is
  // skipped. The folder stays empty, which lets TempDir remove it although its own mode is still
  // 0555.
  if (::geteuid() != 0) {
    fs::create_directory(d / "ro");
    ASSERT_EQ(::chmod((d / "ro").c_str(), 0555), 0);
    r = atomic_write_file(d / "ro" / "f", "new");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::errc::permission_denied);
    EXPECT_TRUE(names_in(d / "ro").empty());
  }
}

TEST(AtomicWrite, ConcurrentWritersNeverTearTheFile) {
  TempDir t;
  const fs::path target = t.path() / "shared.txt";
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      // Length and letter both encode the writer, so a mixture is detectable: a file of "c" must
      // be exactly 4098 bytes long. Eight threads make 160 replacements, and whichever comes last
      // must be whole.
      const std::string body(4096 + i, static_cast<char>('a' + i));
      for (int k = 0; k < 20; ++k) EXPECT_TRUE(atomic_write_file(target, body));
    });
  for (auto& th : threads) th.join();
  const std::string got = slurp(target);
  ASSERT_GE(got.size(), 4096u);
  EXPECT_EQ(got, std::string(got.size(), got[0]));
  EXPECT_EQ(got.size(), 4096u + static_cast<std::size_t>(got[0] - 'a'));
  EXPECT_EQ(names_in(t.path()), std::set<std::string>{"shared.txt"});
}

// The JSON form is the enumerator's name as a quoted string with its case kept, so renaming an
// enumerator changes the data.
TEST(ArchiveKindFromName, TravelsAsItsName) {
  namespace pj = paravonix::core::json;
  EXPECT_EQ(pj::to_json(ArchiveKind::sevenZip), "\"sevenZip\"");
  EXPECT_EQ(pj::to_json(ArchiveKind::tarGz), "\"tarGz\"");
}
