/*
 * Answers a request from the compiled-in table: the request path is resolved to a row through a
 * few fallbacks, each a binary search, and the row's bytes can then be decompressed into a string.
 * The policy text, the origin test and the MIME lookup stand apart from that path. Nothing here
 * changes the table, which must be sorted by path in byte order, or lookups miss rows it holds.
 */
#include "shell/embedded_assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>

#include "lib/build_origins.hpp"

namespace paravonix::app {

const std::string& content_security_policy() {
  // The two service origins are build settings; the command channel is a script-message handler.
  static const std::string csp =
      std::string("default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
                  "font-src 'self' data:; connect-src 'self' ipc: http://ipc.localhost https://ipc.localhost ") +
      PARAVONIX_SERVICE_ORIGIN + " " + PARAVONIX_RELEASE_FEED_ORIGIN +
      "; object-src 'none'; base-uri 'none'; frame-ancestors 'none'";
  return csp;
}

bool is_app_origin_url(std::string_view url, std::string_view origin) {
  if (url.size() < origin.size()) return false;
  auto lower_eq = [](std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      auto l = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
      return l(x) == l(y);
    });
  };
  if (!lower_eq(url.substr(0, origin.size()), origin)) return false;
  return url.size() == origin.size() || url[origin.size()] == '/';
}

const EmbeddedAsset* find_asset(AssetTable table, std::string_view path) {
  auto it = std::lower_bound(table.begin(), table.end(), path,
                             [](const EmbeddedAsset& a, std::string_view p) { return std::string_view(a.path) < p; });
  if (it == table.end() || std::string_view(it->path) != path) return nullptr;
  return &*it;
}

ServedAsset resolve_asset(AssetTable table, std::string_view request_path) {
  std::string p(request_path);
  while (!p.empty() && p.front() == '/') p.erase(0, 1);
  if (p.empty()) p = "index.html";
  // For "//docs" these are /docs, /docs.html, /docs/index.html and /index.html. An unknown path
  // ends at the start page, so the html flag is taken from the row found, not from the request.
  const std::array<std::string, 4> candidates{"/" + p, "/" + p + ".html", "/" + p + "/index.html", "/index.html"};
  for (const auto& c : candidates) {
    if (const EmbeddedAsset* a = find_asset(table, c)) {
      const std::string_view ap(a->path);
      return {a, ap.ends_with(".html") || ap.ends_with(".htm")};
    }
  }
  return {};
}

std::optional<std::string> decompress_asset(const EmbeddedAsset& asset) {
  std::string out(asset.raw_size, '\0');
  std::size_t out_size = out.size();
  const auto rc = BrotliDecoderDecompress(asset.size, asset.data, &out_size, reinterpret_cast<std::uint8_t*>(out.data()));
  // The decoder gets raw_size as its capacity and writes back the real length: a longer stream
  // fails in the call, a shorter one fails the comparison.
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || out_size != asset.raw_size) return std::nullopt;
  return out;
}

const char* mime_for_path(std::string_view path) {
  struct Row {
    std::string_view ext;
    const char* mime;
  };
  static constexpr Row kRows[] = {
      {".html", "text/html"},        {".htm", "text/html"},           {".js", "text/javascript"},
      {".mjs", "text/javascript"},   {".css", "text/css"},            {".json", "application/json"},
      {".png", "image/png"},         {".jpg", "image/jpeg"},          {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},         {".svg", "image/svg+xml"},       {".ico", "image/x-icon"},
      {".webp", "image/webp"},       {".woff", "font/woff"},          {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},          {".otf", "font/otf"},            {".wasm", "application/wasm"},
      {".txt", "text/plain"},        {".map", "application/json"},    {".xml", "application/xml"},
  };
  // Only the path's letters are folded, so the extensions in the rows must stay lowercase:
  // "/LOGO.PNG" matches ".png". The whole ending has to match, so ".woff" cannot take a ".woff2"
  // file and the row order does not matter.
  for (const auto& r : kRows)
    if (path.size() >= r.ext.size() &&
        std::equal(r.ext.begin(), r.ext.end(), path.end() - static_cast<std::ptrdiff_t>(r.ext.size()),
                   [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b + 32) : b); }))
      return r.mime;
  return "application/octet-stream";
}

}  // namespace paravonix::app
