// Git and archive virtual paths turned into local files, with the process-wide blob cache.
#include "paravonix/core/virtual_path.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <random>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "paravonix/core/archive_kind.hpp"
#include "paravonix/core/encoding.hpp"
#include "paravonix/core/paths.hpp"
#include "paravonix/core/process.hpp"

namespace paravonix::core {
namespace fs = std::filesystem;
namespace {

// Bounds the cache entries, not the files on disk: a blob pushed out of the cache keeps its file
// while a caller still holds it.
constexpr std::size_t kMaxBlobs = 8;
constexpr std::size_t kMaxIndexPaths = 64;

bool is_blank(std::string_view s) {
  for (char c : s)
    if (!(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v')) return false;
  return true;
}

std::string_view trim_ws(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

// Control characters U+0000..U+001F and U+007F..U+009F.
bool has_control(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // In UTF-8, U+0080 to U+009F are the byte C2 followed by 80 to 9F. C2 A0, the no-break space,
    // is outside that range and passes here; has_unicode_space is the one that finds it.
    if (c == 0xC2 && i + 1 < s.size()) {
      unsigned char d = static_cast<unsigned char>(s[i + 1]);
      if (d >= 0x80 && d <= 0x9F) return true;
    }
  }
  return false;
}

bool has_unicode_space(std::string_view s) {
  static const char* const spaces[] = {"\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
                                       "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200a",
                                       "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"};
  for (char c : s)
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return true;
  // A plain substring search is enough for valid UTF-8, because the bytes of one encoded character
  // cannot match starting in the middle of another.
  for (const char* sp : spaces)
    if (s.find(sp) != std::string_view::npos) return true;
  return false;
}

// The mutex guards the order as well as the contents, since a lookup also moves its hit to the
// back.
struct BlobCache {
  std::mutex m;
  std::vector<std::pair<std::string, std::shared_ptr<VirtualBlob>>> pairs;  // most recent last
};
BlobCache& blob_cache() {
  static BlobCache c;
  return c;
}

struct IndexPathCache {
  std::mutex m;
  std::unordered_map<std::string, fs::path> map;
};
IndexPathCache& index_cache() {
  static IndexPathCache c;
  return c;
}

// Null until set_archive_entry_reader is called; until then read_archive_entry answers that the
// format is not supported. It is atomic so that setting and reading it need no lock.
std::atomic<ArchiveEntryReader> g_archive_reader{nullptr};

std::string uuid_v4() {
  // One generator per thread, so no lock is needed. The process id is mixed into the seed.
  static thread_local std::mt19937_64 rng{std::random_device{}() ^ (std::uint64_t(::getpid()) << 32)};
  std::uint64_t a = rng(), b = rng();
  // Sets the version digit to 4 in the first half and the top two bits to 10 in the second. The
  // text then reads xxxxxxxx-xxxx-4xxx-Yxxx-xxxxxxxxxxxx, with Y one of 8, 9, a or b.
  a = (a & 0xFFFFFFFFFFFF0FFFULL) | 0x0000000000004000ULL;
  b = (b & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;
  std::string h = fmt::format("{:016x}{:016x}", a, b);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

bool is_regular(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

CoreError invalid_git_path(std::string_view text) {
  return CoreError::invalid_input(fmt::format("无效的 Git 虚拟路径 / Invalid Git virtual path: {}", text));
}

// The flag changes the wording alone; both cases are a not-found error.
CoreError not_in_ref(std::string_view ref, std::string_view rel, bool absent) {
  if (absent)
    return CoreError::not_found(fmt::format("Git 版本 '{0}' 中不存在文件 / File absent in Git ref '{0}': {1}", ref, rel));
  return CoreError::not_found(fmt::format("Git 版本 '{0}' 中不存在文件 / File not found in Git ref '{0}': {1}", ref, rel));
}

// Finds the index file whose stamp goes into the cache keys for INDEX. Git is asked because in a
// linked worktree .git is a file and the index lies elsewhere. If git fails, root/.git/index is
// used, and that answer is remembered too. The lock is not held while git runs, so two threads may
// ask at the same time; the later one overwrites the entry.
fs::path git_index_path(const fs::path& root) {
  const std::string key = root.string();
  {
    std::lock_guard lock(index_cache().m);
    auto it = index_cache().map.find(key);
    if (it != index_cache().map.end()) return it->second;
  }
  fs::path result = root / ".git" / "index";
  auto r = run_git_with_env(root, {}, {"rev-parse", "--git-path", "index"});
  if (r && r->exitCode == 0) {
    std::string line = git_stderr_text(r->stdout_bytes);
    if (auto nl = line.find('\n'); nl != std::string::npos) line = std::string(trim_ws(line.substr(0, nl)));
    if (!line.empty()) {
      fs::path p(line);
      result = p.is_absolute() ? p : root / p;
    }
  }
  std::lock_guard lock(index_cache().m);
  // Emptying the whole map is enough of a limit here: a dropped root costs one more git call.
  if (index_cache().map.size() > kMaxIndexPaths - 1) index_cache().map.clear();
  index_cache().map[key] = result;
  return result;
}

// What git knows of an object spec: its id, type and size; none when it names nothing.
struct ObjectInfo {
  std::string id;
  std::string type;
  std::uint64_t size = 0;
};
// Keeps two outcomes apart: an error means git could not be run, while an empty optional means it
// ran but the spec gave no usable object. materialize_virtual_path may turn the second into an
// empty file, but not the first.
CoreResult<std::optional<ObjectInfo>> git_object_info(const fs::path& root, const std::string& spec) {
  ProcessSpec s = build_git_command(root);
  s.args.insert(s.args.end(), {"cat-file", "--batch-check"});
  // Each line of input is one request, so the spec must hold no line break. The caller ensures
  // this by refusing control characters in both the reference and the path.
  s.stdin_data = spec + "\n";
  auto r = run_process(s, 1 << 20);
  if (!r) return std::unexpected(map_git_spawn_error(r.error()));
  if (r->exit_code != 0) return std::optional<ObjectInfo>{};
  std::string line(trim_ws(r->out));
  // "<id> <type> <size>", or "<spec> missing" / "ambiguous"
  auto a = line.rfind(' ');
  // The line is split from the right. For "a1b2 blob 12", a is 9 and b is 4, which gives the id
  // "a1b2", the type "blob" and the size 12.
  if (a == std::string::npos) return std::optional<ObjectInfo>{};
  auto b = line.rfind(' ', a - 1);
  // The word has to be checked as well as the spaces: "HEAD:my file.txt missing" has two spaces,
  // just like a proper answer.
  if (b == std::string::npos || line.compare(a + 1, std::string::npos, "missing") == 0)
    return std::optional<ObjectInfo>{};
  ObjectInfo info;
  info.id = line.substr(0, b);
  info.type = line.substr(b + 1, a - b - 1);
  // stoull throws when the last word is not a number, such as "ambiguous" after a spec with a
  // space in it. That counts as naming nothing.
  try {
    info.size = std::stoull(line.substr(a + 1));
  } catch (...) {
    return std::optional<ObjectInfo>{};
  }
  return std::optional<ObjectInfo>{std::move(info)};
}

}  // namespace

// The file lives as long as the last shared_ptr to its blob. The error code overload keeps a
// failed removal from throwing out of the destructor.
VirtualBlob::~VirtualBlob() {
  std::error_code ec;
  fs::remove(path, ec);
}

// Splits at the first two "::" after the prefix, so any later ones stay in the relative path.
// "git::/repo::HEAD::a::b.txt" gives "/repo", "HEAD" and "a::b.txt": a is 5, b is 11, and the
// reference is the 4 characters from position 7. A root that itself contains "::" cannot be
// written this way.
std::optional<GitVirtualPath> parse_git_virtual_path(std::string_view text) {
  if (!text.starts_with("git::")) return std::nullopt;
  std::string_view rest = text.substr(5);
  auto a = rest.find("::");
  if (a == std::string_view::npos) return std::nullopt;
  auto b = rest.find("::", a + 2);
  if (b == std::string_view::npos) return std::nullopt;
  GitVirtualPath g{std::string(rest.substr(0, a)), std::string(rest.substr(a + 2, b - a - 2)),
                   std::string(rest.substr(b + 2))};
  if (g.root.empty() || g.reference.empty() || g.relative.empty()) return std::nullopt;
  return g;
}

std::optional<std::pair<std::string, std::string>> split_archive_virtual_path(std::string_view text) {
  auto at = text.find("!/");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view archive = text.substr(0, at), entry = text.substr(at + 2);
  if (is_blank(archive) || is_blank(entry)) return std::nullopt;
  // The part before "!/" must have an archive's name, so an ordinary path that happens to contain
  // "!/" is left alone.
  if (!archive_kind_from_name(archive)) return std::nullopt;
  return std::make_pair(std::string(archive), std::string(entry));
}

std::optional<std::pair<std::string, std::string>> parse_archive_virtual_path(std::string_view text) {
  auto split = split_archive_virtual_path(text);
  if (!split) return std::nullopt;
  struct stat st;
  // If the whole text names something that exists on disk, that wins over the archive reading.
  // stat needs a terminated string, hence the copy.
  if (::stat(std::string(text).c_str(), &st) == 0) return std::nullopt;
  return split;
}

// Brings a path from a virtual address into one plain form, or refuses it. "src\a//./b.txt"
// becomes "src/a/b.txt", while "../x", "/x", "C:x" and "./x" are refused. The result has at least
// one part, no empty parts and no slash at either end.
CoreResult<std::string> normalize_virtual_relative_path(std::string_view rel) {
  if (rel.empty() || has_control(rel))
    return std::unexpected(
        CoreError::invalid_input(fmt::format("无效的虚拟相对路径 / Invalid virtual relative path: {}", rel)));
  // Backslashes are turned before the checks, so that "..\x" is judged as "../x" and a share
  // prefix such as "\\host" is caught as a leading slash.
  std::string t(rel);
  for (char& c : t)
    if (c == '\\') c = '/';
  auto traversal = [&] {
    return CoreError::permission_denied(
        fmt::format("拒绝绝对/遍历虚拟路径 / Absolute or traversal virtual path rejected: {}", rel));
  };
  // A drive ("C:") or share prefix, or a root separator.
  if (t.starts_with("/")) return std::unexpected(traversal());
  if (t.size() >= 2 && t[1] == ':' && ((t[0] >= 'A' && t[0] <= 'Z') || (t[0] >= 'a' && t[0] <= 'z')))
    return std::unexpected(traversal());
  // The parts are views into t, so t must stay unchanged until the result has been joined.
  std::vector<std::string_view> parts;
  std::string_view rest(t);
  bool first = true;
  while (true) {
    auto slash = rest.find('/');
    std::string_view comp = rest.substr(0, slash);
    if (comp == ".") {
      // A leading "." is refused, while one further along is dropped.
      if (first) return std::unexpected(traversal());
    } else if (comp == "..") {
      return std::unexpected(traversal());
    } else if (!comp.empty()) {
      // Compared without regard to case because ".GIT" names the same folder on a case-insensitive
      // file system. The whole part must match, so ".gitignore" passes.
      std::string lower(comp);
      for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (lower == ".git")
        return std::unexpected(
            CoreError::permission_denied(fmt::format("禁止访问 .git 或非法路径段 / Disallowed path segment: {}", rel)));
      parts.push_back(comp);
    }
    if (!comp.empty()) first = false;
    if (slash == std::string_view::npos) break;
    rest = rest.substr(slash + 1);
  }
  if (parts.empty())
    return std::unexpected(CoreError::invalid_input("虚拟相对路径不能为空 / Virtual relative path cannot be empty"));
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out;
}

// Walks down from the root one part at a time, refusing symbolic links and anything whose real
// location is outside the root. Parts that do not exist are accepted, so the returned path may
// name nothing and the caller has to check it. Expects a path already cleaned by
// normalize_virtual_relative_path.
CoreResult<fs::path> resolve_inside_repository(const fs::path& root, std::string_view rel) {
  std::error_code ec;
  // The root may itself be reached through a link, so both sides of the comparison below are made
  // canonical. The returned path is still built on the root as given.
  fs::path canon_root = fs::canonical(root, ec);
  if (ec) canon_root = root;
  fs::path cur = root;
  std::string_view rest = rel;
  while (!rest.empty()) {
    auto slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty()) continue;
    cur /= std::string(part);
    struct stat st;
    if (::lstat(cur.c_str(), &st) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) continue;
      return std::unexpected(CoreError::io(std::error_code(errno, std::system_category())));
    }
    if (S_ISLNK(st.st_mode))
      return std::unexpected(
          CoreError::permission_denied(fmt::format("拒绝跟随仓库外或符号链接路径 / Symlink or reparse point rejected: {}", rel)));
    fs::path canon = fs::canonical(cur, ec);
    if (ec) return std::unexpected(CoreError::io(ec));
    // The comparison goes by whole path parts, so "/repo2" does not count as being inside "/repo",
    // as it would with a text prefix.
    auto [a, b] = std::mismatch(canon_root.begin(), canon_root.end(), canon.begin(), canon.end());
    if (a != canon_root.end())
      return std::unexpected(
          CoreError::permission_denied(fmt::format("路径越界逃逸仓库根目录 / Path escapes repository root: {}", rel)));
  }
  return cur;
}

std::shared_ptr<VirtualBlob> lookup_virtual_blob(const std::string& key) {
  BlobCache& c = blob_cache();
  std::lock_guard lock(c.m);
  for (auto it = c.pairs.begin(); it != c.pairs.end(); ++it) {
    // An entry whose file has been deleted from outside is passed over. The caller then makes the
    // content again, and store_virtual_blob replaces the entry under the same key.
    if (it->first != key || !is_regular(it->second->path)) continue;
    auto entry = std::move(*it);
    c.pairs.erase(it);
    c.pairs.push_back(std::move(entry));
    return c.pairs.back().second;
  }
  return nullptr;
}

// Writes the bytes to a new private file and puts it in the cache under the key. The file is
// complete before the lock is taken, so other threads do not wait for the disk and cannot find a
// half-written blob. The returned pointer keeps the file alive even if the entry is pushed out at
// once by other threads.
CoreResult<std::shared_ptr<VirtualBlob>> store_virtual_blob(const std::string& key, std::string_view ext,
                                                            std::string_view bytes) {
  fs::path dir = virtual_blob_dir();
  if (dir.empty())
    return std::unexpected(CoreError::io(
        "没有仅属于当前用户的临时文件夹 / No private folder for temporary files (XDG_RUNTIME_DIR, XDG_CACHE_HOME, HOME)"));
  // A fresh name for each store means that replacing a key leaves the old file untouched for
  // whoever still holds it.
  fs::path file = dir / (uuid_v4() + "." + std::string(ext));
  // O_EXCL makes the open fail if the name is already taken, even by a link, and 0600 gives access
  // to the owner alone.
  int fd = ::open(file.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(CoreError::io(std::error_code(errno, std::system_category())));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return std::unexpected(CoreError::io(std::error_code(e, std::system_category())));
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  auto blob = std::make_shared<VirtualBlob>(file);
  std::vector<std::shared_ptr<VirtualBlob>> released;  // let go outside the lock
  {
    BlobCache& c = blob_cache();
    std::lock_guard lock(c.m);
    for (auto it = c.pairs.begin(); it != c.pairs.end(); ++it) {
      if (it->first == key) {
        released.push_back(std::move(it->second));
        c.pairs.erase(it);
        break;
      }
    }
    c.pairs.emplace_back(key, blob);
    // The least recently used entry is at the front, so a ninth entry pushes out the first.
    while (c.pairs.size() > kMaxBlobs) {
      released.push_back(std::move(c.pairs.front().second));
      c.pairs.erase(c.pairs.begin());
    }
  }
  return blob;
}

void clear_virtual_blob_cache() {
  std::vector<std::pair<std::string, std::shared_ptr<VirtualBlob>>> old;
  {
    std::lock_guard lock(blob_cache().m);
    // The old entries are destroyed when the function returns, after the lock is gone, so files
    // are not deleted under it.
    old.swap(blob_cache().pairs);
  }
}

std::string virtual_blob_extension(std::string_view rel) {
  auto slash = rel.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
  auto dot = name.rfind('.');
  // A name that starts with its only dot, such as ".bashrc", has no extension. "a.tar.gz" gives
  // "gz".
  if (dot == std::string_view::npos || dot == 0) return "bin";
  std::string_view ext = name.substr(dot + 1);
  // The extension becomes part of a file name on disk, so it is kept short and to ASCII letters
  // and digits; "x.c++" gives "bin".
  if (ext.size() > 12) return "bin";
  for (char c : ext)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return "bin";
  return std::string(ext);
}

// Puts the size in the upper 64 bits and the modification time in nanoseconds in the lower ones,
// so a change in either gives another cache key. A time of 1 s and 5 ns with a size of 3 gives 3 *
// 2^64 + 1000000005. A file that cannot be examined gives 0, and a time before 1970 counts as 0.
unsigned __int128 virtual_file_stamp(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  unsigned __int128 ns = 0;
  if (st.st_mtim.tv_sec >= 0)
    ns = static_cast<unsigned __int128>(st.st_mtim.tv_sec) * 1'000'000'000u + static_cast<unsigned>(st.st_mtim.tv_nsec);
  return ns ^ (static_cast<unsigned __int128>(static_cast<std::uint64_t>(st.st_size)) << 64);
}

// The standard to_string has no 128-bit form, so the digits are put in front one by one: 120 grows
// as "0", "20", "120".
std::string stamp_text(unsigned __int128 v) {
  if (v == 0) return "0";
  std::string s;
  while (v) {
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return s;
}

// Returns the first usable "paravonix" folder among the runtime, cache and home locations, making
// it if needed. An empty path means none was usable, and callers must check for it.
fs::path shell_ipc_dir() {
  std::vector<fs::path> bases;
  if (const char* rt = std::getenv("XDG_RUNTIME_DIR"); rt && *rt && fs::path(rt).is_absolute()) bases.emplace_back(rt);
  if (const char* c = std::getenv("XDG_CACHE_HOME"); c && *c && fs::path(c).is_absolute()) bases.emplace_back(c);
  if (const char* h = std::getenv("HOME"); h && *h) bases.push_back(fs::path(h) / ".cache");
  for (const fs::path& base : bases) {
    fs::path dir = base / "paravonix";
    std::error_code ec;
    fs::create_directories(base, ec);
    ::mkdir(dir.c_str(), 0700);
    struct stat st;
    // Only a real folder of our own, closed to others.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
    // The mode given to mkdir applies to a new folder alone; one that already existed may be open
    // to others and is narrowed here or passed over.
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) continue;
    return dir;
  }
  // None of them is ours alone: the callers refuse rather than fall back to a shared place.
  return {};
}

namespace {
// Lets a process that never asked for the blob folder skip the removal at exit.
std::atomic<bool> g_blob_dir_made{false};
}  // namespace

fs::path virtual_blob_dir() {
  // Worked out once per process, so later changes to the environment have no effect and an empty
  // result stays empty. The process id in the name keeps running processes out of each other's
  // files.
  static const fs::path dir = [] {
    fs::path base = shell_ipc_dir();
    if (base.empty()) return fs::path();
    fs::path d = base / fmt::format("vblobs-{}", ::getpid());
    // The folder goes with the process; its path is kept apart from the statics torn down before.
    static const std::string* const kept = new std::string(d.string());
    std::atexit([] {
      if (!g_blob_dir_made.load()) return;
      std::error_code ec;
      fs::remove_all(*kept, ec);
    });
    return d;
  }();
  if (dir.empty()) return dir;
  // Runs on each call and not just the first, so the folder comes back if a blob is stored after
  // remove_virtual_blob_dir.
  if (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) g_blob_dir_made.store(true);
  return dir;
}

void remove_virtual_blob_dir() {
  clear_virtual_blob_cache();
  // Checked before virtual_blob_dir is called, because that call would itself make the folder.
  if (!g_blob_dir_made.load()) return;
  std::error_code ec;
  fs::remove_all(virtual_blob_dir(), ec);
}

void set_archive_entry_reader(ArchiveEntryReader reader) { g_archive_reader.store(reader); }

CoreResult<std::string> read_archive_entry(const fs::path& archive, const std::string& entry) {
  if (ArchiveEntryReader r = g_archive_reader.load()) return r(archive, entry);
  return std::unexpected(
      CoreError::invalid_input(fmt::format("不支持的压缩包格式 / Unsupported archive format: {}", display_path(archive))));
}

// Tries the text as a Git address, then as an archive entry, then as an ordinary path, and returns
// a local file for it. Content from Git objects or archives is stored as a blob, and the caller
// must hold the returned blob for as long as it uses the path. Where the blob is null the path is
// the user's own file. With allow_missing, content that is absent yields an empty file in place of
// an error.
CoreResult<MaterializedPath> materialize_virtual_path(std::string_view text, bool allow_missing) {
  // Part of each key, so an empty file cached for a call that allows missing content cannot answer
  // one that does not.
  const std::string allow = allow_missing ? "true" : "false";
  if (auto g = parse_git_virtual_path(text)) {
    auto root = resolve_user_path(g->root);
    if (!root) return std::unexpected(root.error());
    std::string ref(trim_ws(g->reference));
    // The reference goes into a line of git input, so blanks and control characters are refused
    // along with a leading dash, which git could take for an option.
    if (ref.empty() || ref.starts_with("-") || has_control(ref) || has_unicode_space(ref))
      return std::unexpected(invalid_git_path(text));
    auto rel = normalize_virtual_relative_path(g->relative);
    if (!rel) return std::unexpected(rel.error());
    const std::string ext = virtual_blob_extension(*rel);
    if (ref == "WORKING_TREE") {
      auto full = resolve_inside_repository(*root, *rel);
      if (!full) return std::unexpected(full.error());
      // The working tree file is returned itself and not a copy, so there is no blob to hold.
      if (is_regular(*full)) return MaterializedPath{*full, nullptr};
      if (!allow_missing)
        return std::unexpected(
            CoreError::not_found(fmt::format("工作区中不存在文件 / File not found in working tree: {}", *rel)));
    }
    if (ref == "WORKING_TREE" || ref == kEmptyTreeId) {
      // A missing working tree file was already refused above in this case, so the error here is
      // for the empty tree.
      if (!allow_missing) return std::unexpected(not_in_ref(ref, *rel, true));
      std::string key = fmt::format("git:{}:{}", text, allow);
      if (auto hit = lookup_virtual_blob(key)) return MaterializedPath{hit->path, hit};
      auto blob = store_virtual_blob(key, ext, "");
      if (!blob) return std::unexpected(blob.error());
      return MaterializedPath{(*blob)->path, *blob};
    }
    std::string key;
    if (ref == "INDEX") {
      // The index can change between calls, so its stamp is in the key. Looking here first spares
      // the git calls below while the index is unchanged.
      key = fmt::format("git:{}:{}:idx={}", text, allow, stamp_text(virtual_file_stamp(git_index_path(*root))));
      if (auto hit = lookup_virtual_blob(key)) return MaterializedPath{hit->path, hit};
    }
    // An empty reference before the colon means the index: "src/a.c" becomes ":src/a.c" there and
    // "main:src/a.c" for a branch.
    const std::string spec = ref == "INDEX" ? ":" + *rel : ref + ":" + *rel;
    // A branch moves: the cache is keyed by the blob the reference names now, and only blobs are read.
    auto info = git_object_info(*root, spec);
    if (!info) return std::unexpected(info.error());
    // A folder resolves to a tree and a submodule to a commit; neither has file content, so both
    // are treated like a missing file.
    if (!*info || (*info)->type != "blob") {
      if (!allow_missing) return std::unexpected(not_in_ref(ref, *rel, false));
      // For INDEX the key with the stamp is kept. Otherwise this one is used, and if the file
      // later appears in the branch it is found under its blob id instead.
      if (key.empty()) key = fmt::format("git:{}:{}:absent", text, allow);
      if (auto hit = lookup_virtual_blob(key)) return MaterializedPath{hit->path, hit};
      auto blob = store_virtual_blob(key, ext, "");
      if (!blob) return std::unexpected(blob.error());
      return MaterializedPath{(*blob)->path, *blob};
    }
    // The size is known before any content is fetched, so a huge object is refused without being
    // read.
    if ((*info)->size > kVirtualContentLimit)
      return std::unexpected(CoreError::too_large(
          fmt::format("Git 对象体积 ({} B) 超过 64 MB 限制 / Git object exceeds 64 MB limit", (*info)->size)));
    if (key.empty()) {
      key = fmt::format("git:{}:{}:blob={}", text, allow, (*info)->id);
      if (auto hit = lookup_virtual_blob(key)) return MaterializedPath{hit->path, hit};
    }
    // Read by id and not by reference, so a branch that moves between the two git calls cannot put
    // other content under this key. --no-textconv asks for the stored bytes and not a converted
    // view.
    auto shown = run_git_capped(*root, {}, {"show", "--no-textconv", (*info)->id}, kVirtualContentLimit, *rel);
    if (!shown) return std::unexpected(shown.error());
    std::string content;
    if (shown->exitCode != 0) {
      if (!allow_missing) return std::unexpected(not_in_ref(ref, *rel, false));
    } else {
      content = std::move(shown->stdout_bytes);
    }
    auto blob = store_virtual_blob(key, ext, content);
    if (!blob) return std::unexpected(blob.error());
    return MaterializedPath{(*blob)->path, *blob};
  }
  if (auto a = parse_archive_virtual_path(text)) {
    auto archive = resolve_user_path(a->first);
    if (!archive) return std::unexpected(archive.error());
    auto entry = normalize_virtual_relative_path(a->second);
    if (!entry) return std::unexpected(entry.error());
    // A changed archive gets another stamp and so another key; entries for the old one leave the
    // cache as newer ones arrive.
    std::string key = fmt::format("arch:{}:{}:t={}", text, allow, stamp_text(virtual_file_stamp(*archive)));
    if (auto hit = lookup_virtual_blob(key)) return MaterializedPath{hit->path, hit};
    std::string content;
    auto bytes = read_archive_entry(*archive, *entry);
    if (bytes) {
      if (bytes->size() > kVirtualContentLimit)
        return std::unexpected(CoreError::too_large("压缩包条目体积超过 64 MB 限制 / Archive entry exceeds 64 MB limit"));
      content = std::move(*bytes);
    } else if (!allow_missing) {
      return std::unexpected(bytes.error());
    }
    auto blob = store_virtual_blob(key, virtual_blob_extension(*entry), content);
    if (!blob) return std::unexpected(blob.error());
    return MaterializedPath{(*blob)->path, *blob};
  }
  // An ordinary path is resolved but not checked for existence here, whatever allow_missing says.
  auto p = resolve_user_path(text);
  if (!p) return std::unexpected(p.error());
  return MaterializedPath{*p, nullptr};
}

}  // namespace paravonix::core
