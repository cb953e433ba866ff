#include "shell/packed_reply.hpp"

#include <zlib.h>

#include <algorithm>
#include <future>
#include <optional>
#include <vector>

#include "paravonix/platform/base64.hpp"

namespace paravonix::app {
namespace {

std::optional<std::string> gzip_fast(std::string_view in) {
  z_stream zs{};
  if (deflateInit2(&zs, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
  std::string out(deflateBound(&zs, static_cast<uLong>(in.size())) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

}  // namespace

std::string pack_reply(std::string_view text) {
  std::vector<std::future<std::optional<std::string>>> pieces;
  for (std::size_t at = 0; at < text.size() || (at == 0 && text.empty()); at += kPackedReplyPieceBytes) {
    const std::string_view piece = text.substr(at, std::min(kPackedReplyPieceBytes, text.size() - at));
    pieces.push_back(std::async(std::launch::async, [piece] { return gzip_fast(piece); }));
    if (text.empty()) break;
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

}  // namespace paravonix::app
