#pragma once
// The text compare report: one self-contained HTML page (inline stylesheet, no scripts) of an aligned diff.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "paravonix/diff/text_diff.hpp"

namespace paravonix::diff {

// "&", "<", ">", '"' and "'" as entities; everything else copied.
std::string escape_report_html(std::string_view text);
void append_escaped_report_html(std::string& out, std::string_view text);

// One code cell: the spans when present (changed ones inside <mark class="...">), else the plain text.
std::string render_intraline_marks(const std::optional<std::string>& text,
                                   const std::optional<std::vector<InlineSpan>>& spans, std::string_view markClass);

// `locale` is any language tag; "auto" lets the environment choose.
std::string render_text_diff_html(std::string_view title, std::string_view leftLabel, std::string_view rightLabel,
                                  const TextDiffResult& result, std::string_view locale);

}  // namespace paravonix::diff
