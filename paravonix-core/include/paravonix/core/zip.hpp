#pragma once
// A small ZIP reader over bytes held in memory: central-directory order, ZIP64, stored and deflate.
// Shared by document packages, archives and workbooks; it never touches the file system.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace paravonix::core::zip {

using Bytes = std::span<const std::uint8_t>;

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
  // More entries declared than `max_entries` fails with kTooManyEntries before any is read.
  static std::expected<ZipArchive, std::string> open(Bytes data, std::uint64_t max_entries = UINT64_MAX);

  const std::vector<ZipEntry>& entries() const { return entries_; }
  // Encrypted entries and methods other than stored and deflate are refused here.
  std::expected<ZipEntryReader, std::string> open_entry(std::size_t index) const;

 private:
  Bytes data_;
  std::vector<ZipEntry> entries_;
};

}  // namespace paravonix::core::zip
