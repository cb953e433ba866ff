#pragma once
// What libarchive leaves out of a 7z's header, read from the header itself: the declared file count,
// anti-items, stream-less entries and the raw modification times, by file index.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <expected>

namespace paravonix::fs::archive {

struct SevenZHeader {
  std::uint64_t numFiles = 0;
  std::vector<bool> emptyStream, anti;
  std::vector<std::optional<std::uint64_t>> mtime;  // FILETIME: 100 ns since 1601-01-01 UTC
  // The names as stored, in UTF-8 without the reader's normalisation, so that names differing only in it stay
  // two entries; empty when the header's names could not be read.
  std::vector<std::string> names;
  // The header as libarchive should see it, when the archive's own would make it reserve more than it can use:
  // unpacked, with every LZMA or LZMA2 dictionary cut to the size of what its coder unpacks. Empty otherwise.
  std::vector<std::uint8_t> cappedHeader;
};

enum class SevenZHeaderError { notSevenZ, encrypted, unsupported, damaged };

// The whole file's bytes are not needed: `read_at` reads by offset. Headers packed with LZMA or LZMA2 are
// decoded (at most 64 MiB); an AES-packed header is `encrypted`.
using ReadAt = std::function<bool(std::uint64_t offset, std::uint8_t* out, std::size_t n)>;
std::expected<SevenZHeader, SevenZHeaderError> read_7z_header(const ReadAt& read_at, std::uint64_t file_size);

// Milliseconds since 1970, truncated toward zero; negative before 1970.
std::int64_t filetime_to_ms(std::uint64_t t);

}  // namespace paravonix::fs::archive
