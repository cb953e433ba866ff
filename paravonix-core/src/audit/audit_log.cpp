#include "paravonix/core/audit_log.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include "paravonix/core/file_io.hpp"
#include "paravonix/core/time_text.hpp"
#include "paravonix/core/paths.hpp"
#include "paravonix/core/session_store.hpp"
#include "paths/path_text.hpp"

namespace paravonix::core {

namespace fs = std::filesystem;

namespace {

// Unicode white space, as everywhere else a text is trimmed.
bool blank(std::string_view s) { return is_unicode_blank(s); }

// Splits at LF, dropping one CR before each LF.
template <typename F>
void for_each_line(std::string_view text, F&& f) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (nl == std::string_view::npos) {
      if (!line.empty()) f(line);
      break;
    }
    f(line);
    start = nl + 1;
  }
}

// The line is written as valid UTF-8, so the hash must be taken over those same texts: a file name that is not
// UTF-8 would otherwise be hashed raw, written with U+FFFD and never verify.
std::string as_text(std::string_view s) { return paths_detail::utf8_lossy(s); }

std::string flatten(std::string_view s) {
  std::string out = as_text(s);
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return out;
}

bool read_fd_whole(int fd, std::string& out) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return false;
  out.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return true;
}

std::optional<std::string> read_file_text(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st{};
  std::string out;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && read_fd_whole(fd, out);
  ::close(fd);
  if (!ok) return std::nullopt;
  return out;
}

// Looks back from the end of the file for the last non-blank line (any_readable=false) or the last line that
// reads as an entry (any_readable=true). Reads growing tail windows so a long file is not read whole.
std::optional<AuditLogEntry> last_entry_in_fd(int fd, bool any_readable, bool* ends_with_newline) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  const auto size = static_cast<std::size_t>(st.st_size);
  if (ends_with_newline) {
    *ends_with_newline = true;
    if (size > 0) {
      char c = 0;
      if (::pread(fd, &c, 1, static_cast<off_t>(size - 1)) == 1) *ends_with_newline = c == '\n';
    }
  }
  std::size_t window = 64 * 1024;
  std::string buf;
  for (;;) {
    const std::size_t len = std::min(window, size);
    const std::size_t from = size - len;
    buf.resize(len);
    std::size_t got = 0;
    while (got < len) {
      ssize_t n = ::pread(fd, buf.data() + got, len - got, static_cast<off_t>(from + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      got += static_cast<std::size_t>(n);
    }
    std::string_view text(buf);
    // Unless the window starts the file, its first line may be cut; lines begin after its first LF.
    if (from > 0) {
      std::size_t nl = text.find('\n');
      text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    }
    std::vector<std::string_view> lines;
    for_each_line(text, [&](std::string_view l) { lines.push_back(l); });
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
      if (blank(*it)) continue;
      auto e = parse_audit_line(*it);
      if (e || !any_readable) return e;
    }
    if (from == 0) return std::nullopt;
    window *= 4;
  }
}

// Creates the missing folders of `dir` one by one, each 0700.
bool make_private_dirs(const fs::path& dir) {
  fs::path acc;
  for (const auto& part : dir) {
    acc /= part;
    if (::mkdir(acc.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st{};
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Opens the current file locked for this process alone; reopens when a rotation elsewhere moved it meanwhile.
int open_locked(const fs::path& file) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    int fd = ::open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) return -1;
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        ::close(fd);
        return -1;
      }
    }
    struct stat a{}, b{};
    if (::fstat(fd, &a) == 0 && ::stat(file.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino) {
      if (!S_ISREG(a.st_mode)) {
        ::close(fd);
        return -1;
      }
      // A log written by an earlier build was left readable by everyone.
      if ((a.st_mode & 077) != 0 && a.st_uid == ::geteuid()) (void)::fchmod(fd, 0600);
      return fd;
    }
    ::close(fd);
  }
  return -1;
}

// Moves the full file aside under a name no earlier generation holds.
void rotate(const fs::path& file) {
  const std::string stamp = file_stamp_utc(std::chrono::system_clock::now());
  fs::path base = file;
  base.replace_extension("jsonl." + stamp);
  for (int n = 1; n < 1000; ++n) {
    fs::path target = n == 1 ? base : fs::path(base.string() + "." + std::to_string(n));
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return;
    if (errno != EEXIST) return;
  }
}

std::string head_key(const fs::path& file) { return fs::absolute(file).lexically_normal().string(); }

void write_head(const fs::path& head, const fs::path& file, const AuditLogEntry& e) {
  AuditHead h{head_key(file), e.seq, e.entryHash};
  if (atomic_write_file(head, json::to_json_pretty(h) + "\n")) (void)::chmod(head.c_str(), 0600);
}

std::mutex& audit_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace

fs::path audit_log_path(const fs::path& workspace, const std::optional<std::string>& policyAuditLogPath) {
  if (policyAuditLogPath) {
    std::string_view t = trim_unicode_space(*policyAuditLogPath);
    if (!t.empty()) {
      fs::path p{std::string(t)};
      std::string last = p.filename().string();
      if (last.empty()) last = p.parent_path().filename().string();
      auto dot = last.rfind('.');
      if (dot != std::string::npos && dot != 0) return p;
      return p / "audit.jsonl";
    }
  }
  return workspace / "logs" / "audit.jsonl";
}

fs::path audit_head_path(const fs::path& workspace) { return workspace / "audit_head.json"; }

std::optional<AuditHead> read_audit_head(const fs::path& head) {
  auto text = read_file_text(head);
  if (!text) return std::nullopt;
  auto h = json::from_json_text<AuditHead>(*text);
  if (!h) return std::nullopt;
  return std::move(*h);
}

std::string compute_audit_entry_hash(const AuditLogEntry& e) {
  std::string input = std::to_string(e.seq);
  input.reserve(256);
  input += '|';
  input += e.timestamp;
  input += '|';
  input += e.osUser;
  input += '|';
  input += e.action;
  input += '|';
  input += e.outcome;
  input += '|';
  for (const auto& t : e.targets) {
    input += t;
    input += '\x1F';
  }
  input += '|';
  input += e.detail;
  input += '|';
  input += e.prevHash;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(input.data(), input.size(), digest, &len, EVP_sha256(), nullptr);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 0x0F]);
  }
  return out;
}

std::optional<AuditLogEntry> parse_audit_line(std::string_view line) {
  auto doc = json::parse_document(line);
  if (!doc || !doc->root.is_object()) return std::nullopt;
  auto e = json::from_json<AuditLogEntry>(*doc);
  if (!e) return std::nullopt;
  return std::move(*e);
}

std::optional<AuditLogEntry> read_last_audit_entry(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st{};
  std::optional<AuditLogEntry> out;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) out = last_entry_in_fd(fd, false, nullptr);
  ::close(fd);
  return out;
}

std::string audit_os_user() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buf(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  struct passwd pw{};
  struct passwd* res = nullptr;
  if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &res) == 0 && res && res->pw_name && *res->pw_name)
    return res->pw_name;
  for (const char* var : {"USERNAME", "USER"})
    if (const char* v = std::getenv(var)) return v;
  return "unknown";
}

void append_audit_entry_to(const fs::path& file, std::string_view action, std::string_view outcome,
                           const std::vector<std::string>& targets, std::string_view detail,
                           const std::optional<fs::path>& head) {
  try {
    std::lock_guard lock(audit_mutex());
    if (file.has_parent_path()) {
      if (!make_private_dirs(file.parent_path())) return;
      // The workspace's own "logs" folder is the program's: it is kept private as well. A folder a policy names
      // may be shared with other things and keeps its mode.
      if (head && file.parent_path().filename() == "logs" && file.parent_path().parent_path() == head->parent_path())
        (void)::chmod(file.parent_path().c_str(), 0700);
    }
    int fd = open_locked(file);
    if (fd < 0) return;
    struct stat st{};
    if (::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) >= kAuditRotateBytes) {
      rotate(file);
      // The next entry starts a new chain; until it is written there is no head to hold the file to.
      if (head && atomic_write_file(*head, json::to_json_pretty(AuditHead{head_key(file), 0, ""}) + "\n"))
        (void)::chmod(head->c_str(), 0600);
      ::close(fd);
      fd = open_locked(file);
      if (fd < 0) return;
    }
    bool ends_with_newline = true;
    auto last = last_entry_in_fd(fd, true, &ends_with_newline);
    AuditLogEntry e;
    e.seq = last ? last->seq + 1 : 1;
    e.prevHash = last ? last->entryHash : std::string(kAuditGenesisHash);
    e.targets.reserve(targets.size());
    for (const auto& t : targets) e.targets.push_back(flatten(t));
    e.detail = flatten(detail);
    e.timestamp = now_rfc3339_utc();
    e.osUser = as_text(audit_os_user());
    e.action = as_text(action);
    e.outcome = as_text(outcome);
    e.entryHash = compute_audit_entry_hash(e);
    std::string line;
    // A torn last line must not swallow the new entry.
    if (!ends_with_newline) line.push_back('\n');
    line += json::to_json(e);
    line.push_back('\n');
    const bool written = static_cast<bool>(write_all(fd, line));
    // Still under the file's lock, so two processes never write heads out of order.
    if (written && head) write_head(*head, file, e);
    ::close(fd);
  } catch (...) {
    // An audit append never fails its caller.
  }
}

std::vector<AuditLogEntry> list_audit_entries(const fs::path& file, std::optional<std::uint64_t> limit) {
  std::uint64_t n = limit.value_or(100);
  if (n == 0) n = 1;
  if (n > 500) n = 500;
  std::vector<AuditLogEntry> out;
  auto text = read_file_text(file);
  if (!text) return out;
  std::vector<std::string_view> lines;
  for_each_line(*text, [&](std::string_view l) {
    if (!blank(l)) lines.push_back(l);
  });
  // Newest first: only as many lines are parsed as the answer needs.
  for (auto it = lines.rbegin(); it != lines.rend() && out.size() < n; ++it)
    if (auto e = parse_audit_line(*it)) out.push_back(std::move(*e));
  return out;
}

namespace {

// The chain in the file was whole; now it must also still hold the head's entry.
void check_against_head(AuditVerifyReport& r, const std::optional<fs::path>& head, const fs::path& file,
                        std::uint64_t last_seq, const std::optional<std::string>& hash_at_head_seq) {
  if (!head || !r.intact) return;
  auto h = read_audit_head(*head);
  if (!h || h->seq == 0 || h->log != head_key(file)) return;
  if (last_seq < h->seq) {
    r.intact = false;
    r.brokenAtSeq = last_seq + 1;
  } else if (hash_at_head_seq != h->entryHash) {
    r.intact = false;
    r.brokenAtSeq = h->seq;
  }
}

}  // namespace

AuditVerifyReport verify_audit_log(const fs::path& file, const std::optional<fs::path>& head) {
  AuditVerifyReport r;
  r.path = display_path(file);
  std::optional<std::uint64_t> head_seq;
  if (head)
    if (auto h = read_audit_head(*head)) head_seq = h->seq;
  auto text = read_file_text(file);
  if (!text) {
    check_against_head(r, head, file, 0, std::nullopt);
    return r;
  }
  std::vector<std::string_view> lines;
  for_each_line(*text, [&](std::string_view l) {
    if (!blank(l)) lines.push_back(l);
  });
  // Each line is read and hashed on its own (in parallel); only the links between them are walked in order.
  struct Checked {
    bool readable = false;
    bool hash_ok = false;
    std::uint64_t seq = 0;
    std::string prevHash;
    std::string entryHash;
  };
  std::vector<Checked> checked(lines.size());
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, lines.size(), 256), [&](const auto& range) {
      for (std::size_t i = range.begin(); i != range.end(); ++i) {
        auto e = parse_audit_line(lines[i]);
        if (!e) continue;
        Checked& c = checked[i];
        c.readable = true;
        c.seq = e->seq;
        c.hash_ok = e->entryHash == compute_audit_entry_hash(*e);
        c.prevHash = std::move(e->prevHash);
        c.entryHash = std::move(e->entryHash);
      }
    });
  });
  std::string_view expected = kAuditGenesisHash;
  std::uint64_t last_seq = 0;
  std::optional<std::string> hash_at_head_seq;
  for (std::size_t i = 0; i < checked.size(); ++i) {
    const Checked& c = checked[i];
    r.totalEntries = i + 1;
    if (!c.readable) {
      r.intact = false;
      r.brokenAtSeq = i + 1;
      return r;
    }
    if (c.prevHash != expected || !c.hash_ok) {
      r.intact = false;
      r.brokenAtSeq = c.seq;
      return r;
    }
    expected = c.entryHash;
    last_seq = c.seq;
    if (head_seq && c.seq == *head_seq) hash_at_head_seq = c.entryHash;
  }
  check_against_head(r, head, file, last_seq, hash_at_head_seq);
  return r;
}

}  // namespace paravonix::core
