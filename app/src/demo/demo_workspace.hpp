#pragma once
// The sample inputs of every kind of comparison, made once in <workspace>/demo.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "paravonix/core/error.hpp"
#include "paravonix/core/json.hpp"

namespace paravonix::app {

struct DemoPathsDto {
  std::string folderLeft;
  std::string folderRight;
  std::string textLeft;
  std::string textRight;
  std::string mergeLeft;
  std::string mergeBase;
  std::string mergeRight;
  std::string mergeOutput;
  std::string tableLeft;
  std::string tableRight;
  std::string hexLeft;
  std::string hexRight;
  std::string imageLeft;
  std::string imageRight;
  std::string gitRepo;
};
PARAVONIX_RECORD(DemoPathsDto, PV_FIELD(folderLeft, core::json::def), PV_FIELD(folderRight, core::json::def),
                 PV_FIELD(textLeft, core::json::def), PV_FIELD(textRight, core::json::def),
                 PV_FIELD(mergeLeft, core::json::def), PV_FIELD(mergeBase, core::json::def),
                 PV_FIELD(mergeRight, core::json::def), PV_FIELD(mergeOutput, core::json::def),
                 PV_FIELD(tableLeft, core::json::def), PV_FIELD(tableRight, core::json::def),
                 PV_FIELD(hexLeft, core::json::def), PV_FIELD(hexRight, core::json::def),
                 PV_FIELD(imageLeft, core::json::def), PV_FIELD(imageRight, core::json::def),
                 PV_FIELD(gitRepo, core::json::def));

// Builds what is missing and returns the paths; the text is "IO 错误: ..." when a sample cannot be written.
std::expected<DemoPathsDto, std::string> ensure_demo_workspace(const std::filesystem::path& workspace);

// Does nothing when something exists at the path; otherwise creates the folders and writes the bytes.
core::CoreResult<void> write_demo_file(const std::filesystem::path& path, std::string_view bytes);

inline constexpr int kDemoCanvasWidth = 320;
inline constexpr int kDemoCanvasHeight = 200;
// RGBA rows of the before (false) or after (true) picture.
std::vector<unsigned char> paint_demo_picture(bool after);
std::string encode_png_rgba(const std::vector<unsigned char>& rgba, int width, int height);
std::string demo_hex_bytes(bool right);

enum class DemoGitOutcome { ok, failed, notRun };
// git found on PATH, run in `repo` with GIT_TERMINAL_PROMPT=0 and gpg signing off; output discarded.
DemoGitOutcome run_demo_git(const std::filesystem::path& repo, const std::vector<std::string>& args);

}  // namespace paravonix::app
