#pragma once
// A small ZIP reader: central-directory order, ZIP64, stored and deflate. Shared by document packages,
// archives and workbooks; it reads bytes held in memory or a file by offset, never the whole file.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace paravonix::core::zip {

using Bytes = std::span<const std::uint8_t>;

// Random access to the archive's bytes.
class Source {
 public:
  virtual ~Source() = default;
  virtual std::uint64_t size() const = 0;
  // Exactly `n` bytes at `offset` (the caller keeps within size()); errors are the system's texts.
  virtual std::expected<void, std::string> read_at(std::uint64_t offset, std::uint8_t* out, std::size_t n) const = 0;
  // The bytes themselves when they are in memory, else null.
  virtual const std::uint8_t* contiguous() const { return nullptr; }
};

// An open file read with pread; the descriptor is owned and closed with the source.
std::shared_ptr<const Source> file_source(int fd, std::uint64_t size);

struct ZipEntry {
  std::string name;  // raw name bytes as stored (UTF-8 when `utf8Name`, else usually CP437)
  std::uint16_t versionMadeBy = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint16_t dosTime = 0;
  std::uint16_t dosDate = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t uncompressedSize = 0;
  std::uint64_t localHeaderOffset = 0;
  std::uint32_t externalAttributes = 0;

  bool encrypted() const { return (flags & 0x0001) != 0; }
  bool utf8Name() const { return (flags & 0x0800) != 0; }
  bool is_directory() const { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }
};

// The stored name as text: UTF-8 when flagged or when the bytes are valid UTF-8, else read as CP437.
std::string decoded_name(const ZipEntry& e);

// Streams the decompressed bytes of one entry. The CRC and the declared size are checked once the
// data ends; output is bounded by what the caller asks for, not by the declared sizes.
class ZipEntryReader {
 public:
  ZipEntryReader(ZipEntryReader&&) noexcept;
  ZipEntryReader& operator=(ZipEntryReader&&) noexcept;
  ~ZipEntryReader();

  // Up to `cap` bytes into `out`; 0 at the end of the data. Errors are the reader's own texts.
  std::expected<std::size_t, std::string> read(std::uint8_t* out, std::size_t cap);
  // Everything, but never more than `max_bytes` (the caller asks for limit + 1 to detect overflow).
  std::expected<std::vector<std::uint8_t>, std::string> read_up_to(std::uint64_t max_bytes);

 private:
  friend class ZipArchive;
  struct State;
  explicit ZipEntryReader(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

inline constexpr const char* kTooManyEntries = "too many entries";

class ZipArchive {
 public:
  // Reads the end record (also ZIP64) and the whole central directory. The bytes must outlive
  // the archive and every reader opened from it.
  // More entries declared than `max_entries` fails with kTooManyEntries before any is read; entries whose
  // bytes overlap are refused.
  static std::expected<ZipArchive, std::string> open(Bytes data, std::uint64_t max_entries = UINT64_MAX);
  // The same over any source; `declared`, when given, receives the declared entry count as soon as the end
  // record is read (also when the count is then refused).
  static std::expected<ZipArchive, std::string> open(std::shared_ptr<const Source> source,
                                                     std::uint64_t max_entries = UINT64_MAX,
                                                     std::uint64_t* declared = nullptr);

  const std::vector<ZipEntry>& entries() const { return entries_; }
  // Encrypted entries and methods other than stored and deflate are refused here.
  std::expected<ZipEntryReader, std::string> open_entry(std::size_t index) const;
  // The same without the read-ahead window: safe from several threads at once over one archive.
  std::expected<ZipEntryReader, std::string> open_entry_shared(std::size_t index) const;
  // As open_entry_shared, but an entry whose local header and data lie in `span` (the caller's copy of the
  // archive's bytes from offset `span_at`, read with read_span) is read from there, with no read of its own.
  // The span must outlive the reader.
  std::expected<ZipEntryReader, std::string> open_entry_in(std::size_t index, Bytes span, std::uint64_t span_at) const;
  // Up to `n` bytes of the archive from `offset` (fewer at its end); safe from several threads at once.
  std::expected<std::size_t, std::string> read_span(std::uint64_t offset, std::uint8_t* out, std::size_t n) const;

 private:
  std::expected<ZipEntryReader, std::string> open_entry_impl(std::size_t index, bool read_ahead, Bytes span = {},
                                                             std::uint64_t span_at = 0) const;
  std::shared_ptr<const Source> src_;
  std::vector<ZipEntry> entries_;
  std::vector<std::uint64_t> starts_;  // local header offsets, ascending
  // File sources: local headers read ahead, as they usually follow one another in entry order. An archive
  // over a file is used by one thread at a time.
  mutable std::vector<std::uint8_t> ahead_;
  mutable std::uint64_t aheadAt_ = 0;
};

}  // namespace paravonix::core::zip
