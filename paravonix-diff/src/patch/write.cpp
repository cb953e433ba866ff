#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "paravonix/diff/patch.hpp"
#include "paravonix/diff/sequence.hpp"
#include "paravonix/diff/text_diff.hpp"
#include "patch/messages.hpp"

namespace paravonix::diff {
namespace {

constexpr auto kDiffBudget = std::chrono::seconds(5);

// Lines with their LF terminators, from split_diff_lines' lines (which leave the LF out and end with an empty line
// after a final LF). A lone CR stays inside its line: ending lines there would write hunk lines that no
// line-based reader (our parser included) can tell apart.
std::vector<std::string_view> lines_keeping_ends(std::vector<std::string_view> lines) {
  if (lines.empty()) return lines;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) lines[i] = std::string_view(lines[i].data(), lines[i].size() + 1);
  if (lines.back().empty()) lines.pop_back();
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

// Ops from per-line change marks; unmarked lines are matched in order, one to one.
std::vector<DiffOp> ops_from_marks(const std::vector<char>& lc, const std::vector<char>& rc) {
  std::vector<DiffOp> ops;
  const std::size_t n = lc.size(), m = rc.size();
  std::size_t i = 0, j = 0;
  while (i < n || j < m) {
    const std::size_t si = i, sj = j;
    if (i < n && j < m && !lc[i] && !rc[j]) {
      while (i < n && j < m && !lc[i] && !rc[j]) ++i, ++j;
      ops.push_back(DiffOp{OpKind::equal, si, i - si, sj, j - sj});
      continue;
    }
    while (i < n && lc[i]) ++i;
    while (j < m && rc[j]) ++j;
    if (i == si && j == sj) i = n, j = m;  // unmatched leftovers (cannot happen) are shown, never lost
    const std::size_t dl = i - si, dr = j - sj;
    ops.push_back(DiffOp{dl && dr ? OpKind::replace : (dl ? OpKind::del : OpKind::insert), si, dl, sj, dr});
  }
  return ops;
}

std::string write_unified(std::string_view leftLabel, std::string_view rightLabel,
                          const std::vector<std::string_view>& a, const std::vector<std::string_view>& b,
                          std::vector<DiffOp> ops, std::uint64_t contextRadius) {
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

}  // namespace

// The line diff of diff_texts with its default options (lines as split, trailing carriage returns not compared),
// so an exported patch tells the same diff as the comparison shown beside it.
std::string make_unified_diff(std::string_view leftLabel, std::string_view rightLabel, std::string_view left,
                              std::string_view right, std::uint64_t contextRadius) {
  auto keys = [](std::string_view text) {
    std::vector<std::string_view> lines = split_diff_lines(text);
    for (auto& l : lines) l = trim_trailing_cr(l);
    return lines;
  };
  const std::vector<std::string_view> a = keys(left), b = keys(right);
  const std::vector<DiffOp> ops = diff_sequences(std::span<const std::string_view>(a),
                                                 std::span<const std::string_view>(b), DiffAlgorithm::myers,
                                                 Deadline::after(kDiffBudget))
                                      .ops;
  return make_unified_diff_from_ops(leftLabel, rightLabel, left, right, ops, contextRadius);
}

std::string make_unified_diff_from_ops(std::string_view leftLabel, std::string_view rightLabel,
                                       std::string_view left, std::string_view right,
                                       std::span<const DiffOp> lineOps, std::uint64_t contextRadius) {
  const std::vector<std::string_view> a = lines_keeping_ends(split_diff_lines(left)),
                                      b = lines_keeping_ends(split_diff_lines(right));
  std::vector<char> lc(a.size(), 1), rc(b.size(), 1);
  for (const DiffOp& op : lineOps) {
    if (op.kind != OpKind::equal) continue;
    for (std::size_t k = 0; k < op.leftLen; ++k) {
      const std::size_t i = op.leftPos + k, j = op.rightPos + k;
      // The split lines have one more, empty line after a final line feed; it has no counterpart here.
      if (i < a.size() && j < b.size() && a[i] == b[j]) lc[i] = rc[j] = 0;
    }
  }
  return write_unified(leftLabel, rightLabel, a, b, ops_from_marks(lc, rc), contextRadius);
}

}  // namespace paravonix::diff
