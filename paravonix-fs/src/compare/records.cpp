#include "paravonix/fs/compare_records.hpp"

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

std::string folder_compare_result_serialize(const FolderCompareResult& r) { return pj::to_json(r); }

std::expected<FolderCompareResult, std::string> folder_compare_result_deserialize(const pj::Value& v) {
  return pj::from_json<FolderCompareResult>(v);
}

void side_file_meta_serialize(pj::Writer& w, const std::optional<SideFileMeta>& m) { pj::write(w, m); }

std::expected<std::optional<SideFileMeta>, std::string> side_file_meta_deserialize(const pj::Value& v) {
  return pj::from_json<std::optional<SideFileMeta>>(v);
}

}  // namespace paravonix::fs
