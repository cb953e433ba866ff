/*
 * Turns the result record of a hex, picture or Git compare into one CliKindOutcome for the command
 * line. Each outcome function fills the summary and the verdict first and returns there when no
 * report format is asked for, so content is written only for a format. Otherwise a switch builds
 * that one report from the same record. The picture and Git functions return std::expected because
 * a patch request can fail there; the hex function has no failure result. For Git, cli_git_range
 * turns the paths into the refs that cli_git_outcome shows in its summary.
 */
#pragma once
// The summary, verdict and report of the hex and picture compares, from their engines' result records. Written
// over the records' fields, so each engine's own type is passed in as it is.
#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli_report.hpp"
#include "cli/cli_rules.hpp"
#include "paravonix/core/json.hpp"

namespace paravonix::app {

// "0x" and at least 8 upper-case hexadecimal digits.
inline std::string cli_hex_offset(std::uint64_t offset) { return fmt::format("0x{:08X}", offset); }

// The picture tolerance: clamped to 0..255 and cut to a whole number; 0 when absent or not a number.
inline std::uint8_t cli_picture_tolerance(const std::optional<double>& tolerance) {
  // NaN is caught before the clamp, whose comparisons cannot bring it into range; converting it to
  // an integer would be undefined.
  if (!tolerance || std::isnan(*tolerance)) return 0;
  // The clamp has to come before the cast, since a double outside the range of uint8_t has no
  // defined conversion. So 12.9 gives 12, -3 gives 0 and 300 gives 255.
  const double t = std::clamp(*tolerance, 0.0, 255.0);
  return static_cast<std::uint8_t>(std::trunc(t));
}

template <typename HexScanSummary>
CliKindOutcome cli_hex_outcome(const HexScanSummary& s, std::string_view leftShown, std::string_view rightShown,
                               std::optional<ReportFormat> format) {
  CliKindOutcome o;
  o.summary = fmt::format("{} differing byte(s) in {} range(s){}; sizes {} / {}", s.diffBytes, s.diffRanges.size(),
                          s.truncatedRanges ? " (truncated)" : "", s.leftSize, s.rightSize);
  // Equal sizes are required too, so inputs of different length are never identical, even with
  // diffBytes at 0.
  o.identical = s.leftSize == s.rightSize && s.diffBytes == 0;
  if (!format) return o;
  std::vector<std::vector<std::string>> rows;
  rows.reserve(s.diffRanges.size());
  // HTML and CSV share these rows; the patch walks the ranges itself. A range at offset 26 with
  // length 3 gives "0x0000001A", "26", "3".
  for (const auto& r : s.diffRanges)
    rows.push_back({cli_hex_offset(r.startOffset), std::to_string(r.startOffset), std::to_string(r.length)});
  switch (*format) {
    case ReportFormat::html:
      o.content = write_cli_html_table_report(fmt::format("Paravonix Hex Report: {} \u21c4 {}", leftShown, rightShown),
                                              o.summary, {"Offset (hex)", "Offset", "Length"}, rows);
      break;
    case ReportFormat::patch: {
      std::string p;
      // Identical inputs give an empty patch. Otherwise each range adds a line such as "@
      // 0x0000001A +3", which tells where bytes differ but does not carry the bytes.
      if (!o.identical) {
        p = fmt::format("--- {}\n+++ {}\nBinary files differ: {}\n", leftShown, rightShown, o.summary);
        for (const auto& r : s.diffRanges) p += fmt::format("@ {} +{}\n", cli_hex_offset(r.startOffset), r.length);
      }
      o.content = std::move(p);
      break;
    }
    case ReportFormat::csv: {
      std::string c = write_csv_row({"offset_hex", "offset", "length"});
      for (const auto& row : rows) c += write_csv_row(row);
      o.content = std::move(c);
      break;
    }
  }
  return o;
}

template <typename ImageCompareResult>
std::expected<CliKindOutcome, std::string> cli_picture_outcome(const ImageCompareResult& r, std::string_view leftShown,
                                                               std::string_view rightShown,
                                                               std::optional<ReportFormat> format) {
  CliKindOutcome o;
  const auto& st = r.stats;
  o.summary = fmt::format("{}x{} vs {}x{}: {} of {} pixel(s) differ ({:.3f}%), max channel delta {}", r.left.width,
                          r.left.height, r.right.width, r.right.height, st.mismatchedPixels, st.totalPixels,
                          st.mismatchPercent, static_cast<unsigned>(st.maxChannelDelta));
  // The verdict is the engine's own flag, not worked out here from the pixel counts; the CSV row
  // repeats the same flag.
  o.identical = st.identical;
  if (!format) return o;
  switch (*format) {
    case ReportFormat::html: {
      std::string page =
          write_cli_html_table_report(fmt::format("Paravonix Picture Report: {} \u21c4 {}", leftShown, rightShown),
                                      o.summary, {"Left", "Right"}, {{r.left.sha256, r.right.sha256}});
      // The fragment ends with its own closing body tag because it takes the place of the page's
      // tag below. The URLs are escaped since they stand inside quoted attributes.
      const std::string images = fmt::format(
          "<div style=\"display:flex;gap:12px;margin-top:14px\"><img alt=\"left\" style=\"max-width:32%\" src=\"{}\">"
          "<img alt=\"right\" style=\"max-width:32%\" src=\"{}\"><img alt=\"diff\" style=\"max-width:32%\" "
          "src=\"{}\"></div></body>",
          escape_html(r.left.dataUrl), escape_html(r.right.dataUrl), escape_html(r.diffDataUrl));
      // 7 is the length of "</body>". A page without that tag is kept as it is, without the
      // pictures.
      if (const auto at = page.find("</body>"); at != std::string::npos) page.replace(at, 7, images);
      o.content = std::move(page);
      break;
    }
    case ReportFormat::patch:
      return std::unexpected(std::string("picture compare cannot produce a .patch report (use .html or .csv)"));
    case ReportFormat::csv:
      // The header and the data row are two separate lists, so a column added to one needs its
      // value at the same place in the other.
      o.content = write_csv_row({"left", "right", "left_size", "right_size", "mismatched_pixels", "total_pixels",
                                 "mismatch_percent", "identical"}) +
                  write_csv_row({std::string(leftShown), std::string(rightShown),
                                 fmt::format("{}x{}", r.left.width, r.left.height),
                                 fmt::format("{}x{}", r.right.width, r.right.height),
                                 std::to_string(st.mismatchedPixels), std::to_string(st.totalPixels),
                                 fmt::format("{:.4f}", st.mismatchPercent), cli_flag(st.identical)});
      break;
  }
  return o;
}

}  // namespace paravonix::app

namespace paravonix::app {

// The refs of a Git compare: "a...b" (three-dot), "a..b", or one ref against the working tree; with a third
// path, the second and third as the two refs.
struct CliGitRange {
  std::string left;
  std::string right;
  // Set only by the "..." form; cli_git_outcome reads it to choose the separator in the summary.
  bool threeDot = false;
};

// The range from '\t' to '\r' also takes in line feed, vertical tab and form feed. A blank string
// comes back empty, which cli_git_range relies on for its defaults.
inline std::string cli_trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || (s.front() >= '\t' && s.front() <= '\r'))) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || (s.back() >= '\t' && s.back() <= '\r'))) s.remove_suffix(1);
  return std::string(s);
}

inline CliGitRange cli_git_range(const std::vector<std::string>& paths) {
  CliGitRange g;
  // The first path is not read here. This form returns before the defaults at the end, which
  // therefore apply only to the range forms.
  if (paths.size() >= 3) {
    g.left = cli_trim_ascii(paths[1]);
    g.right = cli_trim_ascii(paths[2]);
    return g;
  }
  const std::string_view range = paths.size() > 1 ? std::string_view(paths[1]) : std::string_view();
  // Three dots must be looked for before two: in "main...dev" a search for ".." also matches at 4
  // and would leave ".dev" as the right ref.
  if (const auto at = range.find("..."); at != std::string_view::npos) {
    g.left = cli_trim_ascii(range.substr(0, at));
    g.right = cli_trim_ascii(range.substr(at + 3));
    g.threeDot = true;
  } else if (const auto at2 = range.find(".."); at2 != std::string_view::npos) {
    g.left = cli_trim_ascii(range.substr(0, at2));
    g.right = cli_trim_ascii(range.substr(at2 + 2));
  } else {
    g.left = cli_trim_ascii(range);
    g.right = "WORKING_TREE";
  }
  // An omitted side gets its default: "..dev" is HEAD against dev, "main.." is main against
  // WORKING_TREE, and a missing second path is HEAD against WORKING_TREE.
  if (g.left.empty()) g.left = "HEAD";
  if (g.right.empty()) g.right = "WORKING_TREE";
  return g;
}

// `html` and `patch` render the page and make the patch with the Git engine; a patch error is the run's error.
template <typename GitCompareResult, typename Html, typename Patch>
std::expected<CliKindOutcome, std::string> cli_git_outcome(const GitCompareResult& r, const CliGitRange& range,
                                                           std::optional<ReportFormat> format, Html&& html,
                                                           Patch&& patch) {
  CliKindOutcome o;
  const auto& st = r.stats;
  o.summary = fmt::format("{}{}{}: {} file(s) changed (+{} / -{}), {} added, {} modified, {} deleted, {} renamed",
                          range.left, range.threeDot ? "..." : "..", range.right, st.totalFiles, st.totalAdditions,
                          st.totalDeletions, st.added, st.modified, st.deleted, st.renamed);
  // The verdict comes from the file list, not from the counters shown in the summary.
  o.identical = r.files.empty();
  if (!format) return o;
  switch (*format) {
    case ReportFormat::html: o.content = html(r); break;
    case ReportFormat::patch: {
      std::expected<std::string, std::string> p = patch(r);
      if (!p) return std::unexpected(std::move(p.error()));
      o.content = std::move(*p);
      break;
    }
    case ReportFormat::csv: {
      std::string c = write_csv_row({"status", "path", "old_path", "additions", "deletions", "binary"});
      for (const auto& f : r.files)
        c += write_csv_row({std::string(core::json::enum_name(f.status)), f.path, cli_opt(f.oldPath),
                            std::to_string(f.additions), std::to_string(f.deletions), cli_flag(f.isBinary)});
      o.content = std::move(c);
      break;
    }
  }
  return o;
}

}  // namespace paravonix::app
