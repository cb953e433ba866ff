// Picture facts from outside files: the format by content, the header, the EXIF block, then two pictures' facts
// as compare rows. Input: the left file as a length-prefixed part, then the right file.
#include <cstddef>
#include <cstdint>
#include <set>

#include "fuzz_input.hpp"
#include "paravonix/media/image_metadata.hpp"
#include "scratch_dir.hpp"

namespace pm = paravonix::media;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  paravonix::fuzz::Input in{data, size};
  const auto l = in.take_part();
  const auto r = in.text();
  auto left = pm::read_image_metadata(paravonix::fuzz::scratch_file("left.img", l.data(), l.size()));
  auto right = pm::read_image_metadata(paravonix::fuzz::scratch_file("right.img", r.data(), r.size()));
  if (left && left->fileSize != l.size()) paravonix::fuzz::fail("the facts name another file size");
  if (!left || !right) return 0;
  std::set<std::string> keys;
  for (const auto& t : left->exif) keys.insert(t.key);
  for (const auto& t : right->exif) keys.insert(t.key);
  const auto rows = pm::merge_exif_rows(left->exif, right->exif);
  if (rows.size() != keys.size()) paravonix::fuzz::fail("EXIF rows are not one per distinct key");
  for (std::size_t i = 1; i < rows.size(); ++i)
    if (!(rows[i - 1].key < rows[i].key)) paravonix::fuzz::fail("EXIF rows are not in ascending key order");
  auto cmp = pm::compare_image_metadata(*left, *right);
  std::uint32_t differing = 0;
  for (const auto& row : cmp.rows) differing += row.differs;
  if (differing != cmp.differingRows) paravonix::fuzz::fail("the differing-row count does not match the rows");
  (void)paravonix::core::json::to_json(cmp);
  return 0;
}
