// Text files too large for a whole compare, read a window at a time: the one-pass index (encoding, BOM, line
// endings, window offsets), the window bytes, the decoded window pair and the next-difference search. The windows
// of a file must tile it exactly, in order. Input: a byte for the window length and index, a byte for the encoding,
// the left file as a length-prefixed part, then the right file.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_input.hpp"
#include "paravonix/core/large_text.hpp"
#include "scratch_dir.hpp"

namespace pc = paravonix::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  paravonix::fuzz::Input in{data, size};
  const std::uint8_t shape = in.take_byte(), enc_pick = in.take_byte();
  const auto l = in.take_part();
  const auto r = in.text();
  // The index cache is keyed by path, size and time: new names each run, more of them than the cache holds, so an
  // index is never served for the previous run's bytes.
  static unsigned run = 0;
  const std::string n = std::to_string(run++ % (2 * pc::kLargeIndexCacheSize + 1));
  const auto left = paravonix::fuzz::scratch_file("left-" + n + ".txt", l.data(), l.size());
  const auto right = paravonix::fuzz::scratch_file("right-" + n + ".txt", r.data(), r.size());

  static const char* const labels[] = {"utf-8", "utf-16le", "utf-16be", "gb18030", "shift_jis", "windows-1252", "bogus"};
  std::optional<std::string> encoding;
  if (enc_pick % 8 < 7) encoding = labels[enc_pick % 8];
  if (enc_pick & 0x80) encoding.reset();
  const std::uint64_t lines = pc::large_window_lines(shape & 1 ? std::optional<std::uint64_t>(shape) : std::nullopt);

  auto idx = pc::open_large_text_file(left, lines, encoding);
  if (idx) {
    if (idx->meta.totalWindows != idx->windowOffsets.size() || idx->windowOffsets.empty() ||
        idx->windowOffsets.front() != 0 || idx->meta.byteSize != l.size())
      paravonix::fuzz::fail("the window index does not describe the file");
    std::string whole;
    for (std::uint64_t i = 0; i < idx->meta.totalWindows; ++i) {
      auto w = pc::read_large_text_window_bytes(left, *idx, i);
      if (!w) paravonix::fuzz::fail("a window of an indexed file does not read");
      whole += *w;
    }
    if (whole != l) paravonix::fuzz::fail("the windows do not tile the file");
  }
  const std::uint64_t window = shape >> 4;
  (void)pc::read_large_text_window(left.string(), right.string(), window, lines, encoding, std::nullopt);
  (void)pc::find_next_large_text_diff_window(left.string(), right.string(), window & 3, lines);
  return 0;
}
