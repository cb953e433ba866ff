/*
 * Compresses a reply in fixed-size pieces on parallel threads and joins their Base64 text in
 * order. pack_reply gives gzip_fast byte ranges over the parts, so a piece may span several of
 * them. The tasks read the caller's memory, which has to stay valid until pack_reply has collected
 * the results.
 */
#include "shell/packed_reply.hpp"

#include <zlib.h>

#include <algorithm>
#include <future>
#include <optional>
#include <vector>

#include "paravonix/platform/base64.hpp"

namespace paravonix::app {
namespace {

// One gzip stream of the bytes [from, to) of the parts laid end to end.
std::optional<std::string> gzip_fast(std::span<const std::string_view> parts, std::size_t from, std::size_t to) {
  z_stream zs{};
  if (deflateInit2(&zs, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
  // Room for the worst case up front, so deflate can finish without the buffer being grown.
  std::string out(deflateBound(&zs, static_cast<uLong>(to - from)) + 32, '\0');
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = Z_OK;
  std::size_t start = 0;
  for (std::string_view part : parts) {
    const std::size_t end = start + part.size();
    // The overlap of this part with the piece: for parts of 3 and 5 bytes and the range [2, 6) it
    // is [2, 3), then [3, 6).
    const std::size_t a = std::max(from, start), b = std::min(to, end);
    if (a < b) {
      zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(part.data() + (a - start)));
      zs.avail_in = static_cast<uInt>(b - a);
      rc = deflate(&zs, Z_NO_FLUSH);
      if (rc != Z_OK) break;
    }
    start = end;
  }
  if (rc == Z_OK) rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

}  // namespace

std::string pack_reply(std::span<const std::string_view> parts) {
  std::size_t size = 0;
  for (std::string_view p : parts) size += p.size();
  std::vector<std::future<std::optional<std::string>>> pieces;
  // 5 MiB gives pieces at 0, 2 and 4 MiB, the last 1 MiB long; an empty text still gives one gzip
  // stream.
  for (std::size_t at = 0; at < size || at == 0; at += kPackedReplyPieceBytes) {
    const std::size_t to = std::min(size, at + kPackedReplyPieceBytes);
    pieces.push_back(std::async(std::launch::async, [parts, at, to] { return gzip_fast(parts, at, to); }));
    if (size == 0) break;
  }
  std::string out = "~";
  bool first = true;
  bool failed = false;
  for (auto& f : pieces) {
    std::optional<std::string> z = f.get();
    if (!z) {
      failed = true;
      continue;
    }
    if (!first) out += ',';
    first = false;
    platform::append_base64(out, *z);
  }
  return failed ? std::string() : out;
}

std::string pack_reply(std::string_view text) { return pack_reply(std::span<const std::string_view>(&text, 1)); }

}  // namespace paravonix::app
