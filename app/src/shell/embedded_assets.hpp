#pragma once
// The interface's files compiled into the executable: a table sorted by path, each file Brotli-compressed.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace paravonix::app {

struct EmbeddedAsset {
  const char* path;  // "/index.html", "/assets/index-1a2b3c4d.js"
  const char* mime;
  const std::uint8_t* data;
  std::size_t size;
  std::size_t raw_size;
};

using AssetTable = std::span<const EmbeddedAsset>;

// The one-line content security policy sent with every HTML page.
const std::string& content_security_policy();
// The origin the embedded files are served under, and whether a URL belongs to it.
inline constexpr std::string_view kAppOrigin = "paravonix://app";
bool is_app_origin_url(std::string_view url, std::string_view origin);

// Exact lookup in the sorted table.
const EmbeddedAsset* find_asset(AssetTable table, std::string_view path);

struct ServedAsset {
  const EmbeddedAsset* asset = nullptr;
  bool html = false;
};
// The row for a request path: the path, then path + ".html", path + "/index.html", then "/index.html".
ServedAsset resolve_asset(AssetTable table, std::string_view request_path);
std::optional<std::string> decompress_asset(const EmbeddedAsset& asset);

// MIME type by extension, for the packer and for tests.
const char* mime_for_path(std::string_view path);

}  // namespace paravonix::app
