#include "paravonix/fs/compare_records.hpp"

#include <tbb/parallel_for.h>

#include <string_view>

namespace paravonix::fs {

FolderCompareOptions default_folder_compare_options() {
  FolderCompareOptions o;
  o.excludeMasks = {".git", ".DS_Store", "Thumbs.db"};
  return o;
}

FolderCompareOptions options_or_default(std::optional<FolderCompareOptions> options) {
  return options ? std::move(*options) : default_folder_compare_options();
}

std::expected<std::optional<FolderCompareOptions>, std::string> folder_compare_options_deserialize(const pj::Value* v) {
  if (!v || v->is_null()) return std::optional<FolderCompareOptions>{};
  auto r = pj::from_json<FolderCompareOptions>(*v);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::optional<FolderCompareOptions>(std::move(*r));
}

// A large answer is written in slices on the pool and joined: the same bytes as one writer gives, since the
// compact form of an element does not depend on where it stands.
std::string folder_compare_result_serialize(const FolderCompareResult& r) {
  constexpr std::size_t kSlice = 2048;
  if (r.entries.size() < 2 * kSlice) return pj::to_json(r);
  FolderCompareResult shell{r.leftRoot, r.rightRoot, r.leftIsArchive, r.rightIsArchive, {}, r.stats, r.truncated};
  const std::string head = pj::to_json(shell);
  // Only numbers follow the entries, so the last occurrence is the field itself.
  constexpr std::string_view kEmpty = "\"entries\":[]";
  const std::size_t at = head.rfind(kEmpty);
  if (at == std::string::npos) return pj::to_json(r);
  const std::size_t slices = (r.entries.size() + kSlice - 1) / kSlice;
  std::vector<std::string> parts(slices);
  tbb::parallel_for(std::size_t{0}, slices, [&](std::size_t k) {
    std::string& out = parts[k];
    {
      pj::Writer w(out, false);
      w.begin_array();
      const std::size_t end = std::min(r.entries.size(), (k + 1) * kSlice);
      for (std::size_t i = k * kSlice; i < end; ++i) pj::write(w, r.entries[i]);
      w.end_array();
    }
  });
  std::size_t total = head.size();
  for (const auto& p : parts) total += p.size();
  std::string out;
  out.reserve(total);
  out.append(head, 0, at + kEmpty.size() - 1);  // up to and with the '['
  for (std::size_t k = 0; k < slices; ++k) {
    if (k) out.push_back(',');
    out.append(std::string_view(parts[k]).substr(1, parts[k].size() - 2));
    std::string().swap(parts[k]);
  }
  out.append(head, at + kEmpty.size() - 1, std::string::npos);  // from the ']'
  return out;
}

std::expected<FolderCompareResult, std::string> folder_compare_result_deserialize(const pj::Value& v) {
  return pj::from_json<FolderCompareResult>(v);
}

void side_file_meta_serialize(pj::Writer& w, const std::optional<SideFileMeta>& m) { pj::write(w, m); }

std::expected<std::optional<SideFileMeta>, std::string> side_file_meta_deserialize(const pj::Value& v) {
  return pj::from_json<std::optional<SideFileMeta>>(v);
}

}  // namespace paravonix::fs
