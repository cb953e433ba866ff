/*
 * Implements pull-style byte streams that can be stacked, each wrapping an inner one: file
 * reading, gzip inflation, read-ahead on a thread and a byte budget. A read may return fewer bytes
 * than asked for, and 0 for a non-empty request means the end, so callers loop or use read_full.
 * Errors travel outwards as results. ReadAheadStream alone involves a second thread, which is the
 * sole user of its inner stream while it runs.
 */
#include "archive/stream.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>

#include <fmt/format.h>

namespace paravonix::fs::archive {

// A short count means that the stream ended and is not an error. If an error comes after some
// bytes, the error is returned and the count is lost.
core::CoreResult<std::size_t> ByteStream::read_full(std::uint8_t* out, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    auto r = read(out + got, n - got);
    if (!r) return std::unexpected(r.error());
    if (*r == 0) break;
    got += *r;
  }
  return got;
}

core::CoreResult<std::size_t> FileStream::read(std::uint8_t* out, std::size_t n) {
  if (n == 0) return 0;
  // Refills only when the buffer is used up, so a direct read cannot overtake buffered bytes. A
  // request larger than what is buffered gets just that part.
  if (pos_ == len_) {
    // Large reads bypass the buffer.
    if (n >= buf_.size()) return detail::fill(fd_.get(), reinterpret_cast<char*>(out), std::min(n, buf_.size()));
    auto r = detail::fill(fd_.get(), reinterpret_cast<char*>(buf_.data()), buf_.size());
    if (!r) return std::unexpected(r.error());
    pos_ = 0;
    len_ = *r;
    if (len_ == 0) return 0;
  }
  const std::size_t k = std::min(n, len_ - pos_);
  std::memcpy(out, buf_.data() + pos_, k);
  pos_ += k;
  return k;
}

namespace {
std::atomic<std::uint64_t> g_gzipStarted{0};
}  // namespace

// Relaxed order is enough, as the counter guards no other data.
std::uint64_t gzip_streams_started() { return g_gzipStarted.load(std::memory_order_relaxed); }

GzipStream::GzipStream(std::unique_ptr<ByteStream> inner) : inner_(std::move(inner)), in_(131'072), name_(4096) {
  g_gzipStarted.fetch_add(1, std::memory_order_relaxed);
  header_.name = name_.data();
  // One byte less than the buffer, which starts zeroed, so even a cut-off name stays terminated.
  // zlib keeps a pointer into name_, so it must not be resized.
  header_.name_max = static_cast<uInt>(name_.size() - 1);
  // Adding 16 to the window bits makes zlib accept the gzip format only.
  if (inflateInit2(&z_, 16 + MAX_WBITS) != Z_OK) {
    failed_ = core::CoreError::io("gzip decoder could not start");
    return;
  }
  ok_ = true;
  inflateGetHeader(&z_, &header_);
  // Read until the header is parsed so that its name and time are known before any content is asked for.
  std::vector<std::uint8_t> tmp(65'536);
  while (header_.done == 0 && !ended_ && !failed_) {
    auto r = pump(tmp.data(), tmp.size());
    if (!r) {
      failed_ = r.error();
      break;
    }
    // One inflate call can finish the header and already produce content. Those bytes are kept for
    // read, or the start of the data would be lost.
    pending_.insert(pending_.end(), tmp.begin(), tmp.begin() + static_cast<std::ptrdiff_t>(*r));
    if (*r == 0 && header_.done == 0 && inEnded_) break;
  }
}

GzipStream::~GzipStream() {
  // z_ may be torn down only if inflateInit2 succeeded.
  if (ok_) inflateEnd(&z_);
}

std::optional<std::string> GzipStream::header_name() const {
  if (header_.done != 1 || header_.name == Z_NULL) return std::nullopt;
  const char* p = reinterpret_cast<const char*>(name_.data());
  // zlib leaves the buffer zeroed when the header carries no name.
  const std::size_t len = ::strnlen(p, name_.size());
  if (len == 0) return std::nullopt;
  return std::string(p, len);
}

// Returns as soon as some output exists, and 0 only at the end or for n = 0. The loop goes on
// while nothing was produced, since a call may consume just header bytes.
core::CoreResult<std::size_t> GzipStream::pump(std::uint8_t* out, std::size_t n) {
  if (ended_ || n == 0) return 0;
  z_.next_out = out;
  z_.avail_out = static_cast<uInt>(std::min<std::size_t>(n, std::numeric_limits<uInt>::max()));
  const uInt cap = z_.avail_out;
  while (z_.avail_out == cap) {
    if (z_.avail_in == 0 && !inEnded_) {
      auto r = inner_->read(in_.data(), in_.size());
      if (!r) return std::unexpected(r.error());
      if (*r == 0) inEnded_ = true;
      z_.next_in = in_.data();
      z_.avail_in = static_cast<uInt>(*r);
    }
    const int rc = inflate(&z_, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      ended_ = true;
      break;
    }
    // Not fatal by itself: inflate could make no progress and wants more input. With the inner
    // stream at its end there is none, so the member is cut short.
    if (rc == Z_BUF_ERROR) {
      if (inEnded_ && z_.avail_in == 0) return std::unexpected(core::CoreError::io("gzip stream ends early"));
      continue;
    }
    if (rc != Z_OK)
      return std::unexpected(core::CoreError::io(fmt::format("invalid gzip data: {}", z_.msg ? z_.msg : "error")));
  }
  return static_cast<std::size_t>(cap - z_.avail_out);
}

core::CoreResult<std::size_t> GzipStream::read(std::uint8_t* out, std::size_t n) {
  if (pendingPos_ < pending_.size()) {
    const std::size_t k = std::min(n, pending_.size() - pendingPos_);
    std::memcpy(out, pending_.data() + pendingPos_, k);
    pendingPos_ += k;
    return k;
  }
  // Checked after the pending bytes, so content inflated before a failure in the constructor is
  // still delivered. The error then sticks, and inflate is not called again on a broken stream.
  if (failed_) return std::unexpected(*failed_);
  auto r = pump(out, n);
  if (!r) failed_ = r.error();
  return r;
}

ReadAheadStream::ReadAheadStream(std::unique_ptr<ByteStream> inner) : inner_(std::move(inner)) {
  // Started in the body, when the members that run() uses are all constructed.
  worker_ = std::thread([this] { run(); });
}

ReadAheadStream::~ReadAheadStream() {
  {
    // Set under the lock so that the worker cannot miss it between testing its condition and going
    // to sleep. The worker notices it only after its current block, so join may wait for that
    // read.
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  worker_.join();
}

void ReadAheadStream::run() {
  for (;;) {
    Block b;
    {
      // A block the reader is done with is filled again: no fresh pages to fault in and zero.
      std::lock_guard lock(mu_);
      if (!spare_.empty()) {
        b.bytes = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    b.bytes.resize(kBlockBytes);
    std::size_t got = 0;
    bool end = false;
    // Filled without the lock, so the reader can take finished blocks meanwhile.
    while (got < kBlockBytes) {
      auto r = inner_->read(b.bytes.data() + got, kBlockBytes - got);
      if (!r) {
        b.error = r.error();
        end = true;
        break;
      }
      if (*r == 0) {
        end = true;
        break;
      }
      got += *r;
    }
    b.bytes.resize(got);
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return stop_ || ready_.size() < kBlocks; });
    if (stop_) return;
    // The last block is queued even if empty, because it carries the end or the error to a waiting
    // reader. done_ is set under the same lock, so the reader sees both together.
    ready_.push_back(std::move(b));
    if (end) done_ = true;
    cv_.notify_all();
    if (end) return;
  }
}

core::CoreResult<std::size_t> ReadAheadStream::read(std::uint8_t* out, std::size_t n) {
  // A loop, as the last block can be empty. A block's bytes are handed out before its error, which
  // then repeats on later reads; finished_ prevents waiting for a worker that has already ended.
  while (curPos_ == cur_.bytes.size()) {
    if (cur_.error) return std::unexpected(*cur_.error);
    if (finished_ || n == 0) return 0;
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !ready_.empty(); });
    // The capacity test leaves out the empty block that cur_ starts with.
    if (cur_.bytes.capacity() == kBlockBytes) spare_.push_back(std::move(cur_.bytes));
    cur_ = std::move(ready_.front());
    ready_.pop_front();
    curPos_ = 0;
    if (done_ && ready_.empty()) finished_ = true;
    cv_.notify_all();
  }
  const std::size_t k = std::min(n, cur_.bytes.size() - curPos_);
  std::memcpy(out, cur_.bytes.data() + curPos_, k);
  curPos_ += k;
  return k;
}

core::CoreResult<std::size_t> LimitedArchiveReader::read(std::uint8_t* out, std::size_t n) {
  for (;;) {
    auto r = inner_->read(out, n);
    if (!r) return r;
    // Using up the budget exactly is allowed. With 100 left, a read of 60 leaves 40, and another
    // of 60 fails.
    if (*r > remaining_) return std::unexpected(core::CoreError::io(kBudgetMessage));
    remaining_ -= *r;
    return r;
  }
}

}  // namespace paravonix::fs::archive
