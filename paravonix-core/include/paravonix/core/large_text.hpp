/*
 * Two big text files are paged side by side through the records and calls declared here.
 * open_large_text_file turns one path into a LargeTextIndex, and read_large_text_window_bytes
 * takes that index to return one window undecoded. read_large_text_window starts from two path
 * strings and returns both sides of one window, while find_next_large_text_diff_window gives the
 * number of a window to read next.
 */
#pragma once
// Text files too large for a whole-file compare, served a window of lines at a time from an index of
// window offsets built in one pass and kept in a small process-wide cache.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "paravonix/core/error.hpp"
#include "paravonix/core/json.hpp"

namespace paravonix::core {

namespace pj = paravonix::core::json;

// 8 MiB (8 * 1024 * 1024). A longer line can spread over several windows, so a window's first line
// can't be had by multiplying its number by linesPerWindow.
inline constexpr std::uint64_t kLargeWindowBytes = 8'388'608;
inline constexpr std::uint64_t kLargeSampleBytes = 65'536;
inline constexpr std::size_t kLargeIndexCacheSize = 16;

struct LargeTextFileMeta {
  std::string path;
  std::string fileName;
  std::uint64_t byteSize = 0;
  std::uint64_t totalLines = 0;
  std::uint64_t totalWindows = 1;
  std::uint64_t linesPerWindow = 2000;
  std::string encoding = "UTF-8";
  bool hasBom = false;
  std::string lineEnding = "LF";
  std::string language = "plaintext";
  bool isBinary = false;
  std::optional<std::int64_t> modifiedMs;
  // Compares modifiedMs too: two empty times are equal, an empty one differs from any value.
  bool operator==(const LargeTextFileMeta&) const = default;
};
PARAVONIX_RECORD(LargeTextFileMeta, PV_FIELD(path, pj::req), PV_FIELD(fileName, pj::req), PV_FIELD(byteSize, pj::req),
                 PV_FIELD(totalLines, pj::req), PV_FIELD(totalWindows, pj::req), PV_FIELD(linesPerWindow, pj::req),
                 PV_FIELD(encoding, pj::req), PV_FIELD(hasBom, pj::req), PV_FIELD(lineEnding, pj::req),
                 PV_FIELD(language, pj::req), PV_FIELD(isBinary, pj::req), PV_FIELD(modifiedMs, pj::opt));

struct LargeTextIndex {
  LargeTextFileMeta meta;
  // Parallel to windowStartLines: entry w of both describes window w. With 2000 lines a window and
  // no overlong line, the start lines run 1, 2001, 4001.
  std::vector<std::uint64_t> windowOffsets;
  // The 1-based number of the line each window begins with (a window may continue a line over 8 MiB).
  std::vector<std::uint64_t> windowStartLines;
};

struct LargeTextWindowPair {
  LargeTextFileMeta leftMeta;
  LargeTextFileMeta rightMeta;
  // Counts from 0, whereas the start lines count from 1.
  std::uint64_t windowIndex = 0;
  std::uint64_t totalWindows = 1;
  std::uint64_t linesPerWindow = 2000;
  std::uint64_t leftStartLine = 1;
  std::uint64_t rightStartLine = 1;
  std::string leftContent;
  std::string rightContent;
  bool hasMoreLeft = false;
  bool hasMoreRight = false;
};
PARAVONIX_RECORD(LargeTextWindowPair, PV_FIELD(leftMeta, pj::req), PV_FIELD(rightMeta, pj::req),
                 PV_FIELD(windowIndex, pj::req), PV_FIELD(totalWindows, pj::req), PV_FIELD(linesPerWindow, pj::req),
                 PV_FIELD(leftStartLine, pj::req), PV_FIELD(rightStartLine, pj::req), PV_FIELD(leftContent, pj::req),
                 PV_FIELD(rightContent, pj::req), PV_FIELD(hasMoreLeft, pj::req), PV_FIELD(hasMoreRight, pj::req));

// null gives 2000; any number is clamped to 200..10000.
std::uint64_t large_window_lines(std::optional<std::uint64_t> requested);

// Takes a plain count; large_window_lines makes one from an optional request: 50 becomes 200 and
// 20000 becomes 10000.
CoreResult<LargeTextIndex> open_large_text_file(const std::filesystem::path& path, std::uint64_t lines_per_window,
                                                const std::optional<std::string>& encoding);
// The offsets fit only the file content they were built from, so `path` must name that same file.
CoreResult<std::string> read_large_text_window_bytes(const std::filesystem::path& path, const LargeTextIndex& index,
                                                     std::uint64_t window);

// The same window of two files, decoded (paths as the user gave them).
CoreResult<LargeTextWindowPair> read_large_text_window(std::string_view left_path, std::string_view right_path,
                                                       std::uint64_t window_index,
                                                       std::optional<std::uint64_t> lines_per_window,
                                                       const std::optional<std::string>& left_encoding,
                                                       const std::optional<std::string>& right_encoding);
CoreResult<std::optional<std::uint64_t>> find_next_large_text_diff_window(std::string_view left_path,
                                                                          std::string_view right_path,
                                                                          std::uint64_t from_window,
                                                                          std::optional<std::uint64_t> lines_per_window);

}  // namespace paravonix::core
