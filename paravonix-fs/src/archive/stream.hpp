#pragma once
// Byte streams the tar and gz readers pull from: a buffered file, one gzip member, a byte budget.
#include <zlib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "compare/file_read.hpp"
#include "paravonix/core/error.hpp"

namespace paravonix::fs::archive {

inline constexpr const char* kBudgetMessage =
    "压缩包累计解压字节数超出安全上限 (1 GB) / Cumulative archive decompression limit exceeded";

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Up to `n` bytes; 0 only at the end.
  virtual core::CoreResult<std::size_t> read(std::uint8_t* out, std::size_t n) = 0;
  // Fills `n` bytes unless the stream ends first; returns how many came.
  core::CoreResult<std::size_t> read_full(std::uint8_t* out, std::size_t n);
};

// A regular file through a 64 KiB buffer.
class FileStream final : public ByteStream {
 public:
  explicit FileStream(detail::Fd fd) : fd_(std::move(fd)), buf_(65'536) {}
  core::CoreResult<std::size_t> read(std::uint8_t* out, std::size_t n) override;

 private:
  detail::Fd fd_;
  std::vector<std::uint8_t> buf_;
  std::size_t pos_ = 0, len_ = 0;
};

// How many gzip streams were started in this process: tests bound how often an archive is inflated.
std::uint64_t gzip_streams_started();

// The first gzip member of the inner stream; bytes after it are never read.
class GzipStream final : public ByteStream {
 public:
  explicit GzipStream(std::unique_ptr<ByteStream> inner);
  ~GzipStream() override;
  core::CoreResult<std::size_t> read(std::uint8_t* out, std::size_t n) override;
  // Set once the header was parsed (the constructor tries).
  bool header_read() const { return header_.done == 1; }
  std::optional<std::string> header_name() const;
  std::uint32_t header_mtime() const { return static_cast<std::uint32_t>(header_.time); }

 private:
  core::CoreResult<std::size_t> pump(std::uint8_t* out, std::size_t n);
  std::unique_ptr<ByteStream> inner_;
  z_stream z_{};
  gz_header header_{};
  std::vector<std::uint8_t> in_;
  std::vector<std::uint8_t> name_;
  std::vector<std::uint8_t> pending_;  // output produced while the header was read
  std::size_t pendingPos_ = 0;
  bool ok_ = false, ended_ = false, inEnded_ = false;
  std::optional<core::CoreError> failed_;
};

// The inner stream read on a thread of its own, at most kBlocks blocks ahead: inflating overlaps with what
// the reader does with the bytes. Destroying it stops the thread.
class ReadAheadStream final : public ByteStream {
 public:
  explicit ReadAheadStream(std::unique_ptr<ByteStream> inner);
  ~ReadAheadStream() override;
  core::CoreResult<std::size_t> read(std::uint8_t* out, std::size_t n) override;

 private:
  static constexpr std::size_t kBlocks = 8, kBlockBytes = 262'144;
  struct Block {
    std::vector<std::uint8_t> bytes;
    std::optional<core::CoreError> error;  // the last block when set
  };
  void run();
  std::unique_ptr<ByteStream> inner_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Block> ready_;
  std::vector<std::vector<std::uint8_t>> spare_;
  bool stop_ = false, done_ = false;
  Block cur_;
  std::size_t curPos_ = 0;
  bool finished_ = false;
  std::thread worker_;
};

// Counts every byte read against a budget; the read that would cross it fails with kBudgetMessage.
class LimitedArchiveReader final : public ByteStream {
 public:
  LimitedArchiveReader(std::unique_ptr<ByteStream> inner, std::uint64_t budget)
      : inner_(std::move(inner)), remaining_(budget) {}
  core::CoreResult<std::size_t> read(std::uint8_t* out, std::size_t n) override;
  std::uint64_t remaining() const { return remaining_; }

 private:
  std::unique_ptr<ByteStream> inner_;
  std::uint64_t remaining_;
};

}  // namespace paravonix::fs::archive
