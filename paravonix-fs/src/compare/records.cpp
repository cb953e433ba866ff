#include "paravonix/fs/compare_records.hpp"

#include <tbb/parallel_for.h>

#include <cstring>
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
  // The slices are copied into place on the pool too: the pages of a large answer are first touched there.
  const std::size_t open = at + kEmpty.size() - 1;  // just past the '['
  std::vector<std::size_t> where(slices + 1);
  where[0] = open;
  for (std::size_t k = 0; k < slices; ++k) where[k + 1] = where[k] + (k ? 1 : 0) + parts[k].size() - 2;
  std::string out;
  out.resize_and_overwrite(where[slices] + head.size() - open, [&](char* o, std::size_t n) {
    std::memcpy(o, head.data(), open);
    tbb::parallel_for(std::size_t{0}, slices, [&](std::size_t k) {
      char* to = o + where[k];
      if (k) *to++ = ',';
      std::memcpy(to, parts[k].data() + 1, parts[k].size() - 2);
      std::string().swap(parts[k]);
    });
    std::memcpy(o + where[slices], head.data() + open, head.size() - open);  // from the ']'
    return n;
  });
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
