#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "paravonix/diff/patch.hpp"
#include "paravonix/diff/sequence.hpp"
#include "patch/messages.hpp"

namespace paravonix::diff {
namespace {

constexpr auto kDiffBudget = std::chrono::seconds(5);

// Lines with their LF terminators. A lone CR stays inside its line: ending lines there would write
// hunk lines that no line-based reader (our parser included) can tell apart.
std::vector<std::string_view> split_keeping_ends(std::string_view text) {
  std::vector<std::string_view> lines;
  lines.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    const std::size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

// A label that could forge or break header lines is written in the quoted form the parser reads back.
void append_label(std::string& out, std::string_view label) {
  if (label.find_first_of("\t\n\r\"\\") == std::string_view::npos) {
    out.append(label);
    // GNU patch ends a name at the first blank; a tab after it keeps the whole name (git does the same).
    if (label.find(' ') != std::string_view::npos) out.push_back('\t');
    return;
  }
  out.push_back('"');
  for (char c : label) {
    switch (c) {
      case '\t': out.append("\\t"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      default: out.push_back(c);
    }
  }
  out.push_back('"');
}

void append_range(std::string& out, std::size_t start, std::size_t len) {
  if (len == 1) fmt::format_to(std::back_inserter(out), "{}", start + 1);
  else if (len == 0) fmt::format_to(std::back_inserter(out), "{},0", start);
  else fmt::format_to(std::back_inserter(out), "{},{}", start + 1, len);
}

void append_line(std::string& out, char prefix, std::string_view line) {
  out.push_back(prefix);
  out.append(line);
  if (line.empty() || line.back() != '\n') {
    out.push_back('\n');
    out.append(msg::kNoNewlineMark);
    out.push_back('\n');
  }
}

}  // namespace

std::string make_unified_diff(std::string_view leftLabel, std::string_view rightLabel, std::string_view left,
                              std::string_view right, std::uint64_t contextRadius) {
  const std::vector<std::string_view> a = split_keeping_ends(left), b = split_keeping_ends(right);
  std::vector<DiffOp> ops = diff_sequences(std::span<const std::string_view>(a),
                                           std::span<const std::string_view>(b), DiffAlgorithm::myers,
                                           Deadline::after(kDiffBudget))
                                .ops;
  if (ops.empty()) return {};
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(contextRadius, a.size() + b.size() + 1));
  if (ops.front().kind == OpKind::equal) {
    DiffOp& e = ops.front();
    const std::size_t keep = std::min(e.leftLen, n);
    e.leftPos += e.leftLen - keep;
    e.rightPos += e.rightLen - keep;
    e.leftLen = e.rightLen = keep;
  }
  if (ops.back().kind == OpKind::equal) {
    DiffOp& e = ops.back();
    e.leftLen = e.rightLen = std::min(e.leftLen, n);
  }

  std::vector<std::vector<DiffOp>> groups(1);
  for (const DiffOp& op : ops) {
    if (op.kind == OpKind::equal && op.leftLen > 2 * n) {
      if (n > 0) groups.back().push_back({OpKind::equal, op.leftPos, n, op.rightPos, n});
      groups.emplace_back();
      if (n > 0)
        groups.back().push_back({OpKind::equal, op.leftPos + op.leftLen - n, n, op.rightPos + op.rightLen - n, n});
    } else if (op.leftLen > 0 || op.rightLen > 0) {
      groups.back().push_back(op);
    }
  }

  std::string out;
  bool any = false;
  for (const auto& g : groups) {
    if (g.empty() || (g.size() == 1 && g.front().kind == OpKind::equal)) continue;
    if (!any) {
      out.append("--- ");
      append_label(out, leftLabel);
      out.append("\n+++ ");
      append_label(out, rightLabel);
      out.push_back('\n');
      any = true;
    }
    const DiffOp& f = g.front();
    const DiffOp& l = g.back();
    out.append("@@ -");
    append_range(out, f.leftPos, l.leftPos + l.leftLen - f.leftPos);
    out.append(" +");
    append_range(out, f.rightPos, l.rightPos + l.rightLen - f.rightPos);
    out.append(" @@\n");
    for (const DiffOp& op : g) {
      if (op.kind == OpKind::equal) {
        for (std::size_t i = 0; i < op.leftLen; ++i) append_line(out, ' ', a[op.leftPos + i]);
        continue;
      }
      for (std::size_t i = 0; i < op.leftLen; ++i) append_line(out, '-', a[op.leftPos + i]);
      for (std::size_t i = 0; i < op.rightLen; ++i) append_line(out, '+', b[op.rightPos + i]);
    }
  }
  return out;
}

}  // namespace paravonix::diff
