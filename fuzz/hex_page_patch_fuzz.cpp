// Hex pages and patches on outside files: a page of both files, a slice of each at its own offset, then byte
// patches written in place, each checked against the plain answer. Input: page size and offsets (u16 each), the
// patch count, the left file as a length-prefixed part, the patches (offset u16 past a base, value) as a part, then
// the right file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "paravonix/hex/hex.hpp"
#include "scratch_dir.hpp"

namespace hx = paravonix::hex;
using paravonix::fuzz::fail;

namespace {

std::string slurp(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> expected_range(std::string_view file, std::uint64_t offset, std::uint64_t len) {
  if (offset >= file.size()) return {};
  const auto n = std::min<std::uint64_t>(len, file.size() - offset);
  return {file.begin() + offset, file.begin() + offset + n};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  paravonix::fuzz::Input in{data, size};
  const std::uint64_t page = in.take_u16(), off = in.take_u16(), loff = in.take_u16(), roff = in.take_u16();
  const std::uint8_t flags = in.take_byte();
  const auto l = in.take_part();
  const auto patch_bytes = in.take_part();
  const auto r = in.text();
  const auto left = paravonix::fuzz::scratch_file("left.bin", l.data(), l.size());
  const auto right = paravonix::fuzz::scratch_file("right.bin", r.data(), r.size());

  auto pg = hx::read_hex_page(left.string(), right.string(), off, page);
  if (!pg) fail("a page of two regular files does not read");
  const std::uint64_t ps = std::clamp(page, hx::kMinPageSize, hx::kMaxPageSize);
  if (pg->pageSize != ps || pg->leftSize != l.size() || pg->rightSize != r.size() ||
      pg->leftBytes != expected_range(l, off, ps) || pg->rightBytes != expected_range(r, off, ps))
    fail("the page differs from the files' bytes");
  const std::uint64_t llen = (flags & 0x0F) * 37, rlen = (flags >> 4) * 41;
  auto sl = hx::read_hex_dual_slice(left.string(), loff, llen, right.string(), roff, rlen);
  if (!sl || sl->leftBytes != expected_range(l, loff, llen) || sl->rightBytes != expected_range(r, roff, rlen) ||
      sl->leftSize != l.size() || sl->rightSize != r.size())
    fail("the slices differ from the files' bytes");

  // Patches: offsets near the end of the file (inside, at and past it); the last patch of an offset wins.
  std::vector<hx::HexBytePatch> patches;
  const std::uint64_t base = l.size() > 64 ? l.size() - 64 : 0;
  for (std::size_t i = 0; i + 2 < patch_bytes.size(); i += 3) {
    const std::uint64_t o = base + (std::uint8_t(patch_bytes[i]) | std::uint64_t(std::uint8_t(patch_bytes[i + 1]) & 1) << 8);
    patches.push_back({o, std::uint8_t(patch_bytes[i + 2])});
  }
  std::string want(l);
  for (const auto& p : patches) {
    if (p.offset >= want.size()) want.resize(p.offset + 1, '\0');
    want[p.offset] = char(p.value);
  }
  const bool refused_offset = flags & 1 && !patches.empty();
  if (refused_offset) patches.push_back({l.size() + hx::kMaxPatchReach + 1, 0});
  auto written = hx::patch_hex_file(left.string(), patches);
  const std::string now = slurp(left);
  if (refused_offset) {
    if (written || now != l) fail("a patch past the reach was not refused whole");
  } else if (!written || *written != want.size() || now != want) {
    fail("the patched file differs from the patches");
  }
  return 0;
}
