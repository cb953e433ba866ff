#pragma once
// A reader of OLE2 compound files (CFB) over bytes in memory: the directory and named streams.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "paravonix/core/error.hpp"

namespace paravonix::core {

inline constexpr std::uint64_t kMaxCompoundStreamBytes = 32ull << 20;

struct CompoundEntry {
  std::string name;  // UTF-8
  std::uint64_t size = 0;
  std::uint32_t startSector = 0;
  std::uint8_t objectType = 0;  // 1 storage, 2 stream, 5 root storage
};

// Reads the caller's bytes in place: it must not outlive them.
struct CompoundFile {
  std::vector<std::uint32_t> fat;
  std::vector<CompoundEntry> entries;
  std::span<const std::uint8_t> data;
  std::uint32_t sectorSize = 512;
  std::uint64_t sectorCount = 0;
  std::uint32_t miniStreamCutoff = 0;
  std::uint32_t firstMiniFatSector = 0;
  std::uint32_t miniFatSectorCount = 0;
  std::uint16_t miniSectorShift = 6;
};

std::uint16_t read_le_u16(std::span<const std::uint8_t> b, std::size_t off);
std::uint32_t read_le_u32(std::span<const std::uint8_t> b, std::size_t off);

CoreResult<CompoundFile> open_compound_file(std::span<const std::uint8_t> bytes);
// The stream's bytes; the first stream entry whose name matches (ASCII case ignored), anywhere in the tree.
// `cap` bounds the stream's size (workbooks raise it to the file's size).
CoreResult<std::vector<std::uint8_t>> read_compound_stream(const CompoundFile& file, std::string_view name,
                                                           std::uint64_t cap = kMaxCompoundStreamBytes);
// `limit` nullopt: an open read, still capped at 32 MiB.
CoreResult<std::vector<std::uint8_t>> read_sector_chain(const CompoundFile& file, std::uint32_t start,
                                                        std::optional<std::uint64_t> limit,
                                                        std::uint64_t cap = kMaxCompoundStreamBytes);
CoreResult<std::span<const std::uint8_t>> read_full_sector(const CompoundFile& file, std::uint32_t sector);

}  // namespace paravonix::core
