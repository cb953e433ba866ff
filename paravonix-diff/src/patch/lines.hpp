#pragma once
// Line splitting shared by the patch reader and the patch applier.
#include <algorithm>
#include <string_view>
#include <vector>

namespace paravonix::diff::patch_detail {

// Pieces between '\n's (one more than there are '\n's), each without one trailing '\r'.
inline std::vector<std::string_view> split_lines_dropping_cr(std::string_view text) {
  std::vector<std::string_view> lines;
  lines.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  std::size_t start = 0;
  for (;;) {
    const std::size_t lf = text.find('\n', start);
    std::string_view piece = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    lines.push_back(piece);
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return lines;
}

}  // namespace paravonix::diff::patch_detail
