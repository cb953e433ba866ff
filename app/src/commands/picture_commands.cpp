// The picture compare's commands: pixels with a tolerance, and facts with EXIF, for local files, files
// at a Git revision and archive entries.
#include <string>

#include "commands/registry.hpp"
#include "paravonix/core/virtual_path.hpp"
#include "paravonix/media/image_diff.hpp"
#include "paravonix/media/image_metadata.hpp"

namespace paravonix::app {
namespace {

// Registers two picture commands, one comparing pixels and one comparing metadata. Both turn each
// side into a path that the media functions can open, run the compare on those paths, and then put
// the requested text back into the result for a side that this helper finds to be a Git or archive
// path. The page thus sees the name it asked for.
bool is_virtual(const std::string& text) {
  return core::parse_git_virtual_path(text) || core::parse_archive_virtual_path(text);
}

}  // namespace

void register_picture_commands(CommandTable& table) {
  table.add("compare_images_cmd", CommandMode::task, {"leftPath", "rightPath", "tolerance", "ignoreAlpha"},
            [](std::string leftPath, std::string rightPath, std::uint8_t tolerance,
               bool ignoreAlpha) -> std::expected<media::ImageCompareResult, std::string> {
              auto l = core::materialize_virtual_path(leftPath, false);
              if (!l) return std::unexpected(core::display_core_error(l.error()));
              auto r = core::materialize_virtual_path(rightPath, false);
              if (!r) return std::unexpected(core::display_core_error(r.error()));
              // Works on the materialized paths, so the result first carries those and not the
              // texts the page sent.
              auto res = media::diff_images(l->path, r->path, tolerance, ignoreAlpha);
              if (!res) return std::unexpected(core::display_core_error(res.error()));
              // Each side is judged alone: with a Git path on the left and a local file on the
              // right, just the left path is replaced. This has to follow the error check, since a
              // failed compare has no result to write to.
              if (is_virtual(leftPath)) res->left.path = leftPath;
              if (is_virtual(rightPath)) res->right.path = rightPath;
              return std::move(*res);
            });
  table.add("compare_image_metadata_cmd", CommandMode::task, {"leftPath", "rightPath"},
            [](std::string leftPath, std::string rightPath) -> std::expected<media::ImageMetadataCompare, std::string> {
              auto l = core::materialize_virtual_path(leftPath, false);
              if (!l) return std::unexpected(core::display_core_error(l.error()));
              auto r = core::materialize_virtual_path(rightPath, false);
              if (!r) return std::unexpected(core::display_core_error(r.error()));
              // Both sides must be readable before anything is compared; the first failure, left
              // before right, is the answer.
              auto lm = media::read_image_metadata(l->path);
              if (!lm) return std::unexpected(core::display_core_error(lm.error()));
              auto rm = media::read_image_metadata(r->path);
              if (!rm) return std::unexpected(core::display_core_error(rm.error()));
              // Consumes both metadata values, so lm and rm must not be used below. The compare
              // gives a plain value with no error to check.
              auto c = media::compare_image_metadata(std::move(*lm), std::move(*rm));
              if (is_virtual(leftPath)) c.left.path = leftPath;
              if (is_virtual(rightPath)) c.right.path = rightPath;
              return c;
            });
}

}  // namespace paravonix::app
