#include "undo_journal.hpp"

#include "paravonix/hex/hex.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <limits>
#include <system_error>

#include "paravonix/core/temp_file.hpp"

namespace paravonix::hex::detail {

using core::CoreError;

namespace {

constexpr char kMagic[8] = {'P', 'V', 'X', 'U', 'N', 'D', 'O', '1'};
// A run's header is its gap (at most 10 varint bytes) and its length (at most 4 for kMaxPatchBytes).
constexpr std::uint64_t kMaxRunHeadBytes = 14;
std::atomic<std::uint64_t> g_temp_counter{0};

std::uint64_t fnv1a(const std::uint8_t* p, std::size_t n, std::uint64_t h = 14695981039346656037ull) {
  for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

std::string errno_text(int e) { return CoreError::io_message(std::error_code(e, std::system_category())); }

int sync_fd(int fd) {
  while (::fsync(fd) != 0)
    if (errno != EINTR) return errno;
  return 0;
}

// Every byte of `p` at `off` through `pwrite_fn` (the hook tests fail on purpose); 0 or the errno.
int write_all(int fd, const std::uint8_t* p, std::size_t len, std::uint64_t off, PwriteFn pwrite_fn = ::pwrite) {
  std::size_t done = 0;
  while (done < len) {
    ssize_t n = pwrite_fn(fd, p + done, len - done, static_cast<off_t>(off + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

bool read_all(int fd, std::uint8_t* p, std::size_t len, std::uint64_t off, std::size_t* got = nullptr) {
  std::size_t done = 0;
  while (done < len) {
    ssize_t n = ::pread(fd, p + done, len - done, static_cast<off_t>(off + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (got) *got = done;
  return got ? true : done == len;
}

void put_u64(std::vector<std::uint8_t>& b, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_var(std::vector<std::uint8_t>& b, std::uint64_t v) {
  while (v >= 0x80) {
    b.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  b.push_back(static_cast<std::uint8_t>(v));
}

struct Reader {
  const std::uint8_t* p;
  std::size_t n, at = 0;
  bool u64(std::uint64_t& v) {
    if (n - at < 8) return false;
    v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[at + static_cast<std::size_t>(i)];
    at += 8;
    return true;
  }
  bool var(std::uint64_t& v) {
    v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (at >= n) return false;
      const std::uint8_t b = p[at++];
      v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
      if (!(b & 0x80)) return true;
    }
    return false;
  }
  bool take(std::uint64_t len, const std::uint8_t*& out) {
    if (len > n - at) return false;
    out = p + at;
    at += static_cast<std::size_t>(len);
    return true;
  }
};

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Every pass reads the journal front to back through one buffer of this size, whatever the journal's size or
// run count.
constexpr std::size_t kChunk = 1 << 20;

// The journal read front to back, summed as it is read; `body` is where its checksum begins.
class Stream {
 public:
  // `primed`: its first bytes, already read.
  Stream(int fd, std::uint64_t body, std::vector<std::uint8_t> primed = {})
      : fd_(fd), body_(body), buf_(std::move(primed)) {
    if (buf_.size() > body_) buf_.resize(static_cast<std::size_t>(body_));
    end_ = buf_.size();
    sum_ = fnv1a(buf_.data(), buf_.size());
  }
  bool u64(std::uint64_t& v) {
    v = 0;
    for (int i = 0; i < 8; ++i) {
      std::uint8_t b = 0;
      if (!byte(b)) return false;
      v |= static_cast<std::uint64_t>(b) << (8 * i);
    }
    return true;
  }
  bool var(std::uint64_t& v) {
    v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      std::uint8_t b = 0;
      if (!byte(b)) return false;
      v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
      if (!(b & 0x80)) return true;
    }
    return false;
  }
  // Hands the next `n` bytes to `use(p, k)` in the pieces the buffer holds them in; false at the body's end, on a
  // read failure (then `error()`), or when `use` says so.
  template <class Use>
  bool take(std::uint64_t n, Use&& use) {
    while (n > 0) {
      if (at_ == buf_.size() && !fill()) return false;
      const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, buf_.size() - at_));
      if (!use(buf_.data() + at_, k)) return false;
      at_ += k;
      n -= k;
    }
    return true;
  }
  bool skip(std::uint64_t n) {
    return take(n, [](const std::uint8_t*, std::size_t) { return true; });
  }
  std::uint64_t offset() const { return end_ - buf_.size() + at_; }
  // FNV-1a over every byte read so far.
  std::uint64_t sum() const { return sum_; }
  int error() const { return err_; }

 private:
  bool byte(std::uint8_t& b) {
    if (at_ == buf_.size() && !fill()) return false;
    b = buf_[at_++];
    return true;
  }
  bool fill() {
    if (end_ >= body_) return false;
    buf_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, body_ - end_)));
    std::size_t got = 0;
    if (!read_all(fd_, buf_.data(), buf_.size(), end_, &got)) err_ = errno;
    // One that ends before the length it had when it was opened was cut meanwhile.
    else if (got < buf_.size()) err_ = EIO;
    if (err_) return false;
    sum_ = fnv1a(buf_.data(), buf_.size(), sum_);
    end_ += buf_.size();
    at_ = 0;
    return true;
  }
  int fd_;
  std::uint64_t body_, end_ = 0, sum_ = 0;
  std::vector<std::uint8_t> buf_;
  std::size_t at_ = 0;
  int err_ = 0;
};

// The header, and what the check of the whole journal found.
struct Header {
  std::uint64_t dev = 0, ino = 0, oldLen = 0, count = 0;
  std::string name;
  std::uint64_t runsAt = 0, body = 0, sum = 0;
  std::uint64_t newEnd = 0;  // the patched length
};

// Walks the runs with the rules of the format: each holds a new byte at least, none reaches past the last offset,
// kMaxPatchBytes new bytes in all, and the last one ends the body. `use(start, len, oldN)` takes the run's oldN
// old and len new bytes from `s`. `end` is where the last run ends.
template <class Use>
bool walk_runs(Stream& s, const Header& h, std::uint64_t& end, Use&& use) {
  if (h.count > h.body) return false;
  end = 0;
  std::uint64_t total = 0;
  for (std::uint64_t i = 0; i < h.count; ++i) {
    std::uint64_t gap = 0, len = 0;
    if (!s.var(gap) || !s.var(len) || len == 0) return false;
    if (gap > std::numeric_limits<std::uint64_t>::max() - end) return false;
    const std::uint64_t start = end + gap;
    if (len > std::numeric_limits<std::uint64_t>::max() - start) return false;
    if (len > kMaxPatchBytes - total) return false;
    total += len;
    const std::uint64_t oldN = start < h.oldLen ? std::min(h.oldLen - start, len) : 0;
    if (!use(start, len, oldN)) return false;
    end = start + len;
  }
  return s.offset() == h.body;
}

// The file read a window at a time. A read reaches kAhead past what is asked for, so that runs close together
// share it, and no further, so that a lone run costs little more than itself.
class FileWindow {
 public:
  FileWindow(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  // Hands `use(now, m, done)` the file's bytes [off, off + n), which lie below its size, until it returns false;
  // false when a read fails (then `error()`) or finds the file shorter.
  template <class Use>
  bool each(std::uint64_t off, std::size_t n, Use&& use) {
    for (std::size_t done = 0; done < n;) {
      const std::uint64_t at = off + done;
      if (at < from_ || at - from_ >= buf_.size()) {
        if (at >= size_) return false;
        const std::uint64_t want = std::min<std::uint64_t>(std::max<std::uint64_t>(n - done, kAhead), kMax);
        buf_.resize(static_cast<std::size_t>(std::min(want, size_ - at)));
        from_ = at;
        std::size_t got = 0;
        const bool read = read_all(fd_, buf_.data(), buf_.size(), at, &got);
        if (!read) err_ = errno;
        if (!read || got < buf_.size()) {
          buf_.clear();
          return false;
        }
      }
      const std::size_t m = static_cast<std::size_t>(std::min<std::uint64_t>(n - done, buf_.size() - (at - from_)));
      if (!use(buf_.data() + (at - from_), m, done)) return true;
      done += m;
    }
    return true;
  }
  int error() const { return err_; }

 private:
  static constexpr std::uint64_t kAhead = 64 << 10, kMax = 1 << 20;
  int fd_;
  std::uint64_t size_, from_ = 0;
  std::vector<std::uint8_t> buf_;
  int err_ = 0;
};

enum class Match { yes, no, failed };

// Every byte of every run is still either its old or its new value (a byte past the old end may also be a
// zero that a later run's extension left), and the length lies between the old and the patched one. The journal
// is read again beside the file, to its end even once a byte differs: a verdict counts only when this walk read
// the very bytes the check summed. `failed`, with the errno in `err`, when either cannot be read.
Match file_matches(int fd, const struct stat& st, int jfd, const Header& h, int& err) {
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  if (size < h.oldLen || size > h.newEnd) return Match::no;
  Stream s(jfd, h.body);
  FileWindow file(fd, size);
  // The old bytes a run finds still in place, one bit each: its new bytes come after them in the journal.
  std::vector<std::uint64_t> asOld;
  bool differs = false;
  std::uint64_t end = 0;
  auto run = [&](std::uint64_t start, std::uint64_t len, std::uint64_t oldN) {
    const std::uint64_t inFile = start < size ? std::min(len, size - start) : 0;
    const std::uint64_t oldIn = std::min(oldN, inFile);
    asOld.assign(static_cast<std::size_t>((oldIn + 63) / 64), 0);
    // Bytes [i, i + k) of the run, against the file; a file cut short meanwhile differs.
    auto compare = [&](std::uint64_t i, std::size_t k, std::uint64_t upTo, auto&& byte) {
      if (differs || i >= upTo) return true;
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(k, upTo - i));
      if (!file.each(start + i, n, [&](const std::uint8_t* now, std::size_t m, std::size_t done) {
            for (std::size_t x = 0; x < m && !differs; ++x) byte(i + done + x, now[x], done + x);
            return !differs;
          }))
        differs = true;
      return file.error() == 0;
    };
    std::uint64_t i = 0;
    const bool olds = s.take(oldN, [&](const std::uint8_t* p, std::size_t k) {
      const std::uint64_t from = i;
      i += k;
      return compare(from, k, oldIn, [&](std::uint64_t at, std::uint8_t now, std::size_t x) {
        if (now == p[x]) asOld[at >> 6] |= std::uint64_t{1} << (at & 63);
      });
    });
    i = 0;
    return olds && s.take(len, [&](const std::uint8_t* p, std::size_t k) {
      const std::uint64_t from = i;
      i += k;
      return compare(from, k, inFile, [&](std::uint64_t at, std::uint8_t now, std::size_t x) {
        if (now == p[x]) return;
        if (at < oldN ? (asOld[at >> 6] & std::uint64_t{1} << (at & 63)) == 0 : now != 0) differs = true;
      });
    });
  };
  const bool walked = s.skip(h.runsAt) && walk_runs(s, h, end, run);
  err = file.error() ? file.error() : s.error();
  // Read whole, it is no longer what was checked: it changed meanwhile.
  if (!err && (!walked || s.sum() != h.sum)) err = ESTALE;
  if (err) return Match::failed;
  return differs ? Match::no : Match::yes;
}

}  // namespace

int write_pieces(int fd, const std::vector<Piece>& pieces, std::uint64_t fileLen, PwriteFn pwrite_fn,
                 bool keepGoing) {
  int first = 0;
  constexpr std::uint64_t kWindow = 1 << 20;
  std::vector<std::uint8_t> span;
  for (std::size_t i = 0; i < pieces.size();) {
    const std::uint64_t from = pieces[i].start;
    std::size_t k = i + 1;
    std::uint64_t end = from + pieces[i].size;
    // Only gaps that lie inside the file are filled from it.
    while (k < pieces.size() && pieces[k].start <= fileLen && pieces[k].start + pieces[k].size - from <= kWindow) {
      end = pieces[k].start + pieces[k].size;
      ++k;
    }
    int e = 0;
    if (k == i + 1) {
      e = write_all(fd, pieces[i].bytes, pieces[i].size, from, pwrite_fn);
    } else {
      span.assign(static_cast<std::size_t>(end - from), 0);
      std::size_t got = 0;
      const std::uint64_t inFile = fileLen > from ? std::min(fileLen, end) - from : 0;
      if (!read_all(fd, span.data(), static_cast<std::size_t>(inFile), from, &got)) {
        e = errno ? errno : EIO;
      } else {
        for (std::size_t r = i; r < k; ++r)
          std::memcpy(span.data() + (pieces[r].start - from), pieces[r].bytes, pieces[r].size);
        e = write_all(fd, span.data(), span.size(), from, pwrite_fn);
      }
    }
    if (e && !first) first = e;
    if (e && !keepGoing) return first;
    i = k;
  }
  return first;
}

std::string journal_name(std::string_view file_name) {
  if (kJournalPrefix.size() + file_name.size() <= 255) return fmt::format("{}{}", kJournalPrefix, file_name);
  return fmt::format("{}h{:016x}", kJournalPrefix,
                     fnv1a(reinterpret_cast<const std::uint8_t*>(file_name.data()), file_name.size()));
}

namespace {

enum class Load { ok, notOurs, readFailed };

// Reads and checks the journal open at `jfd`, named `jname` in `dirfd`, for the file `name` (or, when `name` is
// empty, for the file its header names). The header comes first, and no more than a journal of one patch call can
// hold is read: at most kMaxPatchBytes new bytes and as many old ones, whatever length the header claims (a sparse
// file claims any), a chunk at a time. Content that is not such a journal is an ordinary file.
Load load_journal(int dirfd, int jfd, const struct stat& js, const std::string& jname, const std::string& name,
                  Header& h, struct stat& fileSt) {
  const std::uint64_t size = static_cast<std::uint64_t>(js.st_size);
  constexpr std::size_t kHeadMax = sizeof kMagic + 32 + 10 + 4096;
  std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min<std::uint64_t>(size, kHeadMax)));
  if (!read_all(jfd, head.data(), head.size(), 0)) return Load::readFailed;
  if (size < sizeof kMagic + 8 || std::memcmp(head.data(), kMagic, sizeof kMagic) != 0) return Load::notOurs;
  Reader r{head.data(), head.size(), sizeof kMagic};
  std::uint64_t nameLen = 0;
  const std::uint8_t* hname = nullptr;
  if (!r.u64(h.dev) || !r.u64(h.ino) || !r.u64(h.oldLen) || !r.u64(h.count) || !r.var(nameLen) ||
      !r.take(nameLen, hname))
    return Load::notOurs;
  h.name.assign(reinterpret_cast<const char*>(hname), static_cast<std::size_t>(nameLen));
  const std::string& named = h.name;
  if (named.empty() || named.find('/') != std::string::npos || named == "." || named == "..") return Load::notOurs;
  if (name.empty() ? journal_name(named) != jname : named != name) return Load::notOurs;
  if (::fstatat(dirfd, named.c_str(), &fileSt, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(fileSt.st_mode) ||
      h.oldLen > static_cast<std::uint64_t>(fileSt.st_size))
    return Load::notOurs;
  // Each run costs at most two varints besides its bytes, and holds at least one new byte.
  if (h.count > kMaxPatchBytes || h.count > size) return Load::notOurs;
  const std::uint64_t held = std::min(h.oldLen, kMaxPatchBytes);
  if (size > r.at + kMaxRunHeadBytes * h.count + held + kMaxPatchBytes + 8) return Load::notOurs;
  h.runsAt = r.at;
  h.body = size - 8;
  // Only the rest is read: the header is already at hand.
  Stream s(jfd, h.body, std::move(head));
  std::uint64_t end = 0;
  auto run = [&](std::uint64_t, std::uint64_t len, std::uint64_t oldN) { return s.skip(oldN + len); };
  const bool sound = s.skip(h.runsAt) && walk_runs(s, h, end, run);
  if (s.error()) return Load::readFailed;
  if (!sound) return Load::notOurs;
  std::uint8_t tail[8];
  if (!read_all(jfd, tail, sizeof tail, h.body)) return Load::readFailed;
  Reader t{tail, sizeof tail};
  if (!t.u64(h.sum) || h.sum != s.sum()) return Load::notOurs;
  h.newEnd = std::max(h.oldLen, end);
  return Load::ok;
}

}  // namespace

Recovery recover_patch_journal(int dirfd, const std::string& name, std::string* why) {
  const std::string jname = journal_name(name);
  Fd j;
  j.fd = ::openat(dirfd, jname.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (j.fd < 0) return Recovery::none;
  struct stat js {};
  if (::fstat(j.fd, &js) != 0 || !S_ISREG(js.st_mode) || js.st_uid != ::geteuid()) return Recovery::none;
  while (::flock(j.fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? Recovery::busy : Recovery::none;
  }
  // Under the lock: a journal its writer removed meanwhile, or one replaced by another, is not this one.
  struct stat now {};
  if (::fstat(j.fd, &js) != 0 || js.st_nlink == 0) return Recovery::none;
  if (::fstatat(dirfd, jname.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_ino != js.st_ino ||
      now.st_dev != js.st_dev)
    return Recovery::none;
  auto discard = [&] {
    ::unlinkat(dirfd, jname.c_str(), 0);
    (void)sync_fd(dirfd);
    return Recovery::discarded;
  };
  Header h;
  struct stat seen {};
  switch (load_journal(dirfd, j.fd, js, jname, name, h, seen)) {
    case Load::ok: break;
    case Load::notOurs: return Recovery::none;
    case Load::readFailed: return Recovery::failed;
  }

  Fd f;
  f.fd = ::openat(dirfd, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (f.fd < 0) {
    if (errno == ENOENT) return Recovery::none;
    if (why) *why = errno_text(errno);
    return Recovery::failed;
  }
  struct stat st {};
  if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return Recovery::failed;
  if (static_cast<std::uint64_t>(st.st_dev) != h.dev || static_cast<std::uint64_t>(st.st_ino) != h.ino)
    return discard();
  int err = 0;
  switch (file_matches(f.fd, st, j.fd, h, err)) {
    case Match::yes: break;
    case Match::no: return discard();
    case Match::failed:
      if (why) *why = errno_text(err);
      return Recovery::failed;
  }
  // A third walk puts the old bytes back a batch at a time; its batches are bounded in bytes and in pieces.
  constexpr std::size_t kBatchPieces = 1 << 16;
  std::vector<std::uint8_t> olds;
  olds.reserve(kChunk);
  std::vector<Piece> back;
  back.reserve(kBatchPieces);
  const std::uint64_t fileLen = static_cast<std::uint64_t>(st.st_size);
  auto flush = [&] {
    if (!back.empty()) err = write_pieces(f.fd, back, fileLen, ::pwrite);
    back.clear();
    olds.clear();
    return err == 0;
  };
  // A run's old bytes join the batch, which goes out whenever it is full.
  auto keep = [&](std::uint64_t& at, const std::uint8_t* p, std::size_t k) {
    while (k > 0) {
      if ((olds.size() == kChunk || back.size() == kBatchPieces) && !flush()) return false;
      const std::size_t m = std::min(k, kChunk - olds.size());
      back.push_back({at, olds.data() + olds.size(), m});
      olds.insert(olds.end(), p, p + m);
      at += m;
      p += m;
      k -= m;
    }
    return true;
  };
  Stream s(j.fd, h.body);
  auto run = [&](std::uint64_t start, std::uint64_t len, std::uint64_t oldN) {
    return s.take(oldN, [&](const std::uint8_t* p, std::size_t k) { return keep(start, p, k); }) && s.skip(len);
  };
  std::uint64_t end = 0;
  const bool walked = s.skip(h.runsAt) && walk_runs(s, h, end, run) && flush();
  if (!err) err = s.error();
  // Read whole, it is no longer what was checked: some old bytes may be back, the journal stays for another try.
  if (!err && (!walked || s.sum() != h.sum)) err = ESTALE;
  while (!err && ::ftruncate(f.fd, static_cast<off_t>(h.oldLen)) != 0)
    if (errno != EINTR) err = errno;
  if (!err) err = sync_fd(f.fd);
  if (err) {
    if (why) *why = errno_text(err);
    return Recovery::failed;
  }
  ::unlinkat(dirfd, jname.c_str(), 0);
  (void)sync_fd(dirfd);
  return Recovery::rolledBack;
}

Recovery recover_patch_journal(const std::filesystem::path& path) {
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  const std::string name = path.filename().string();
  if (::faccessat(AT_FDCWD, (dir / journal_name(name)).c_str(), F_OK, AT_SYMLINK_NOFOLLOW) != 0)
    return Recovery::none;
  Fd d;
  d.fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d.fd < 0 && errno == EACCES) d.fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (d.fd < 0) return Recovery::failed;
  return recover_patch_journal(d.fd, name);
}

Journal::Journal(Journal&& o) noexcept : fd_(o.fd_), dirfd_(o.dirfd_), name_(std::move(o.name_)) { o.fd_ = -1; }
Journal& Journal::operator=(Journal&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    dirfd_ = o.dirfd_;
    name_ = std::move(o.name_);
    o.fd_ = -1;
  }
  return *this;
}
Journal::~Journal() {
  if (fd_ >= 0) ::close(fd_);
}

core::CoreResult<Journal> Journal::write(int dirfd, const std::string& name, const struct stat& st,
                                         std::uint64_t oldLen, const std::vector<JournalRun>& runs) {
  std::vector<std::uint8_t> b(kMagic, kMagic + sizeof kMagic);
  put_u64(b, static_cast<std::uint64_t>(st.st_dev));
  put_u64(b, static_cast<std::uint64_t>(st.st_ino));
  put_u64(b, oldLen);
  put_u64(b, runs.size());
  put_var(b, name.size());
  b.insert(b.end(), name.begin(), name.end());
  std::uint64_t end = 0;
  std::size_t total = b.size() + 8;
  for (const auto& r : runs) total += 20 + r.size + r.oldSize;
  b.reserve(total);
  for (const auto& r : runs) {
    put_var(b, r.start - end);
    put_var(b, r.size);
    const std::uint64_t oldN = r.start < oldLen ? std::min<std::uint64_t>(oldLen - r.start, r.size) : 0;
    // The file shrank under the backup read: the old bytes are not all known.
    if (r.oldSize < oldN) return std::unexpected(CoreError::io(errno_text(ESTALE)));
    b.insert(b.end(), r.old, r.old + oldN);
    b.insert(b.end(), r.bytes, r.bytes + r.size);
    end = r.start + r.size;
  }
  put_u64(b, fnv1a(b.data(), b.size()));

  Journal out;
  // Named before the temporary exists, so that nothing can throw between its creation and its removal.
  out.name_ = journal_name(name);
  // Unnamed until it is whole, where the file system allows: a patch killed before then leaves no name at all.
  auto temp = core::FolderTemp::open(dirfd, {".paravonix-tmp-", &g_temp_counter}, true);
  if (!temp) return std::unexpected(CoreError::io(temp.error()));
  auto fail = [&](int e) {
    temp->discard();
    return std::unexpected(CoreError::io(errno_text(e)));
  };
  while (::flock(temp->fd(), LOCK_EX) != 0)
    if (errno != EINTR) return fail(errno);
  if (int e = write_all(temp->fd(), b.data(), b.size(), 0)) return fail(e);
  if (int e = sync_fd(temp->fd())) return fail(e);
  // Never over a journal already there: that one still waits to roll its patch back.
  if (auto ec = temp->place(out.name_, false)) {
    temp->discard();
    return std::unexpected(CoreError::io(ec));
  }
  out.fd_ = temp->release();
  // The folder's own sync guards against a power cut only (and a folder opened for search alone has none).
  (void)sync_fd(dirfd);
  out.dirfd_ = dirfd;
  return out;
}

void Journal::remove() {
  if (fd_ < 0) return;
  if (::unlinkat(dirfd_, name_.c_str(), 0) != 0) {
    while (::ftruncate(fd_, 0) != 0 && errno == EINTR) {
    }
    (void)sync_fd(fd_);
  }
  (void)sync_fd(dirfd_);
  ::close(fd_);
  fd_ = -1;
}

}  // namespace paravonix::hex::detail

namespace paravonix::hex {

std::string patch_journal_name(std::string_view file_name) { return detail::journal_name(file_name); }

JournalState settle_patch_journal(int dirfd, const std::string& name) {
  switch (detail::recover_patch_journal(dirfd, name)) {
    case detail::Recovery::rolledBack: return JournalState::recovered;
    case detail::Recovery::busy: return JournalState::busy;
    case detail::Recovery::failed: return JournalState::failed;
    case detail::Recovery::none:
    case detail::Recovery::discarded: break;
  }
  // A journal still there that was not ours to act on (another user's) leaves the bytes in doubt.
  const JournalLook look = inspect_patch_journal(dirfd, detail::journal_name(name));
  if (look.ours && look.file == name && (look.state == JournalState::busy || look.state == JournalState::stale))
    return JournalState::busy;
  return JournalState::clean;
}

JournalLook inspect_patch_journal(int dirfd, const std::string& journalName) {
  using namespace detail;
  JournalLook look;
  Fd j;
  j.fd = ::openat(dirfd, journalName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (j.fd < 0) return look;
  struct stat js {};
  if (::fstat(j.fd, &js) != 0 || !S_ISREG(js.st_mode)) return look;
  Header h;
  struct stat st {};
  if (load_journal(dirfd, j.fd, js, journalName, {}, h, st) != Load::ok) {
    if (!h.name.empty() && journal_name(h.name) == journalName) look.named = h.name;
    return look;
  }
  look.ours = true;
  look.file = h.name;
  look.named = h.name;
  // Its writer holds it locked until it is removed.
  while (::flock(j.fd, LOCK_SH | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    look.state = JournalState::busy;
    return look;
  }
  ::flock(j.fd, LOCK_UN);
  Fd f;
  f.fd = ::openat(dirfd, h.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (f.fd < 0 || ::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    look.state = JournalState::failed;
    return look;
  }
  // One the file no longer matches is spent: the file's bytes are what they are.
  if (static_cast<std::uint64_t>(st.st_dev) != h.dev || static_cast<std::uint64_t>(st.st_ino) != h.ino) return look;
  int err = 0;
  switch (file_matches(f.fd, st, j.fd, h, err)) {
    case Match::yes: look.state = JournalState::stale; break;
    case Match::no: break;
    case Match::failed: look.state = JournalState::failed; break;
  }
  return look;
}

}  // namespace paravonix::hex
