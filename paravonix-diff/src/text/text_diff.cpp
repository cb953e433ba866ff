// diff_texts: lines, keys, the line diff, and the rows, hunks and counts built from its ops.
#include <tbb/parallel_for.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "paravonix/diff/text_diff.hpp"
#include "text/unicode_ws.hpp"

namespace paravonix::diff {

namespace {

using namespace std::chrono_literals;

constexpr auto kLineDiffBudget = 3s;
constexpr auto kInlineBudget = 800ms;
constexpr std::size_t kMaxInlineBlockRows = 2000;
constexpr std::size_t kMaxInlineLineBytes = 4096;
constexpr std::uint64_t kMaxInlinePairs = 4000;
constexpr std::uint64_t kMaxInlineBytes = 1000000;
// Lines shorter than this on average are diffed without holding their lists (16 bytes a line) during the diff.
constexpr std::size_t kShortLineBytes = 24;

bool is_blank(std::string_view line) { return text::trim_ws(line).empty(); }

void append_uint(std::string& o, std::uint64_t v) {
  char tmp[24];
  const auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
  o.append(tmp, static_cast<std::size_t>(r.ptr - tmp));
}

void append_opt_uint(std::string& o, const std::optional<std::uint64_t>& v) {
  if (v) append_uint(o, *v);
  else o.append("null");
}

void append_spans(std::string& o, const std::optional<std::vector<InlineSpan>>& spans) {
  if (!spans) {
    o.append("null");
    return;
  }
  o.push_back('[');
  for (std::size_t k = 0; k < spans->size(); ++k) {
    if (k) o.push_back(',');
    o.append("{\"text\":");
    pj::append_quoted(o, (*spans)[k].text);
    o.append((*spans)[k].changed ? ",\"changed\":true}" : ",\"changed\":false}");
  }
  o.push_back(']');
}

// The compact JSON of one row, byte for byte what the record codec writes, its texts given as views.
void append_row_json(std::string& o, const AlignedDiffRow& row, std::string_view lt, std::string_view rt) {
  o.append("{\"rowIndex\":");
  append_uint(o, row.rowIndex);
  o.append(",\"kind\":\"");
  o.append(pj::enum_name(row.kind));
  o.append("\",\"hunkId\":");
  append_opt_uint(o, row.hunkId);
  o.append(",\"leftLineNo\":");
  append_opt_uint(o, row.leftLineNo);
  o.append(",\"rightLineNo\":");
  append_opt_uint(o, row.rightLineNo);
  o.append(",\"leftText\":");
  if (row.leftLineNo) pj::append_quoted(o, lt);
  else o.append("null");
  o.append(",\"rightText\":");
  if (row.rightLineNo) pj::append_quoted(o, rt);
  else o.append("null");
  o.append(",\"leftSpans\":");
  append_spans(o, row.leftSpans);
  o.append(",\"rightSpans\":");
  append_spans(o, row.rightSpans);
  if (row.leftMovedId) {
    o.append(",\"leftMovedId\":");
    append_uint(o, *row.leftMovedId);
  }
  if (row.rightMovedId) {
    o.append(",\"rightMovedId\":");
    append_uint(o, *row.rightMovedId);
  }
  o.push_back('}');
}

// Rows written as JSON, joined by commas, handed to the writer about every megabyte as elements of its open array.
struct RowsOut {
  pj::Writer& w;
  std::string buf;
  void add(const AlignedDiffRow& row, std::string_view lt, std::string_view rt) {
    if (!buf.empty()) buf.push_back(',');
    append_row_json(buf, row, lt, rt);
    if (buf.size() >= (std::size_t{1} << 20)) hand_over();
  }
  void hand_over() {
    if (buf.empty()) return;
    const std::string_view run = buf;
    w.raw_elements(std::span<const std::string_view>(&run, 1));
    buf.clear();
  }
};

struct Builder {
  const TextDiffOptions& options;
  const std::vector<std::string_view>& left;
  const std::vector<std::string_view>& right;
  const Deadline::ClockFn& clock;
  TextDiffResult& out;
  // When set, each finished row goes to the sink instead of into out.rows (the streaming writer).
  const std::function<void(const AlignedDiffRow&)>* sink = nullptr;
  // When set instead, each finished row is written as JSON into it (texts as views into the lines, not copied).
  RowsOut* json_rows = nullptr;
  std::string_view lview{}, rview{};
  AlignedDiffRow scratch{};
  bool pending = false;
  std::uint64_t row_count = 0;
  Deadline::TimePoint inline_deadline{};
  std::uint64_t inline_pairs = 0;
  std::uint64_t inline_bytes = 0;
  bool pairs_exhausted = false;
  bool time_exhausted = false;
  // Off when the rows are thrown away and no spans need the texts: only counts and hunks are wanted, and rows are
  // not made at all.
  bool keep_texts = true;

  Deadline::TimePoint now() const { return clock ? clock() : Deadline::Clock::now(); }

  void flush() {
    if (pending) {
      if (json_rows) json_rows->add(scratch, lview, rview);
      else (*sink)(scratch);
    }
    pending = false;
  }

  AlignedDiffRow& add_row(DiffRowKind kind) {
    AlignedDiffRow* at;
    if (!keep_texts) {
      // Only counted: the row would be thrown away unseen, so one scratch row takes every write.
      at = &scratch;
    } else if (sink || json_rows) {
      flush();
      scratch = AlignedDiffRow{};
      pending = true;
      at = &scratch;
    } else {
      at = &out.rows.emplace_back();
    }
    AlignedDiffRow& row = *at;
    row.rowIndex = row_count++;
    row.kind = kind;
    switch (kind) {
      case DiffRowKind::equal: ++out.stats.sameLines; break;
      case DiffRowKind::unimportant: ++out.stats.unimportantLines; break;
      case DiffRowKind::changed: ++out.stats.changedLines; break;
      case DiffRowKind::leftOnly: ++out.stats.leftOnlyLines; break;
      case DiffRowKind::rightOnly: ++out.stats.rightOnlyLines; break;
    }
    return row;
  }
  void set_left(AlignedDiffRow& row, std::size_t i) {
    row.leftLineNo = i + 1;
    if (json_rows) lview = trim_trailing_cr(left[i]);
    else if (keep_texts) row.leftText = std::string(trim_trailing_cr(left[i]));
  }
  void set_right(AlignedDiffRow& row, std::size_t j) {
    row.rightLineNo = j + 1;
    if (json_rows) rview = trim_trailing_cr(right[j]);
    else if (keep_texts) row.rightText = std::string(trim_trailing_cr(right[j]));
  }
  DiffHunkSummary& add_hunk(DiffRowKind kind, std::size_t rows, std::size_t a, std::size_t p, std::size_t b,
                            std::size_t q) {
    DiffHunkSummary& h = out.hunks.emplace_back();
    h.id = out.hunks.size() - 1;
    h.startRow = row_count;
    h.endRow = h.startRow + rows - 1;
    h.leftStartLine = a + 1;
    h.leftLineCount = p;
    h.rightStartLine = b + 1;
    h.rightLineCount = q;
    h.kind = kind;
    return h;
  }

  void equal_op(const DiffOp& op) {
    for (std::size_t k = 0; k < op.leftLen; ++k) {
      std::string_view l = left[op.leftPos + k], r = right[op.rightPos + k];
      bool same = options.ignoreLineEndings ? trim_trailing_cr(l) == trim_trailing_cr(r) : l == r;
      AlignedDiffRow& row = add_row(same ? DiffRowKind::equal : DiffRowKind::unimportant);
      set_left(row, op.leftPos + k);
      set_right(row, op.rightPos + k);
    }
  }

  // With blank lines ignored, a one-sided block loses its leading and trailing blank lines to "unimportant"
  // rows exactly as a replaced block does; an all-blank block so leaves no hunk.
  void one_sided(bool is_left, std::size_t pos, std::size_t len, std::size_t other_pos) {
    const auto& lines = is_left ? left : right;
    std::size_t from = pos, to = pos + len;
    const std::size_t tail = to;
    if (options.ignoreBlankLines) {
      while (from < to && is_blank(lines[from])) unimportant_single(is_left, from++);
      while (to > from && is_blank(lines[to - 1])) --to;
    }
    if (const std::size_t n = to - from) {
      const DiffRowKind kind = is_left ? DiffRowKind::leftOnly : DiffRowKind::rightOnly;
      const std::uint64_t hunk =
          is_left ? add_hunk(kind, n, from, n, other_pos, 0).id : add_hunk(kind, n, other_pos, 0, from, n).id;
      for (std::size_t k = from; k < to; ++k) {
        AlignedDiffRow& row = add_row(kind);
        row.hunkId = hunk;
        if (is_left) set_left(row, k);
        else set_right(row, k);
      }
    }
    for (std::size_t k = to; k < tail; ++k) unimportant_single(is_left, k);
  }

  void unimportant_single(bool is_left, std::size_t pos) {
    AlignedDiffRow& row = add_row(DiffRowKind::unimportant);
    if (is_left) set_left(row, pos);
    else set_right(row, pos);
  }

  void spans_for(AlignedDiffRow& row) {
    const std::string_view l = json_rows ? lview : std::string_view(*row.leftText);
    const std::string_view r = json_rows ? rview : std::string_view(*row.rightText);
    if (l.size() > kMaxInlineLineBytes || r.size() > kMaxInlineLineBytes) return;
    if (pairs_exhausted || inline_pairs >= kMaxInlinePairs) {
      pairs_exhausted = true;
      out.approximate = true;
      return;
    }
    if (inline_bytes + l.size() + r.size() > kMaxInlineBytes) {
      out.approximate = true;
      return;
    }
    if (time_exhausted || now() > inline_deadline) {
      time_exhausted = true;
      out.approximate = true;
      return;
    }
    auto [ls, rs] = inline_diff_pair(l, r, options.wordLevelInline);
    row.leftSpans = std::move(ls);
    row.rightSpans = std::move(rs);
    ++inline_pairs;
    inline_bytes += l.size() + r.size();
  }

  void replace_op(const DiffOp& op) {
    std::size_t a = op.leftPos, aend = op.leftPos + op.leftLen;
    std::size_t b = op.rightPos, bend = op.rightPos + op.rightLen;
    std::size_t a_tail = aend, b_tail = bend;
    if (options.ignoreBlankLines) {
      while (a < aend && is_blank(left[a])) unimportant_single(true, a++);
      while (b < bend && is_blank(right[b])) unimportant_single(false, b++);
      while (aend > a && is_blank(left[aend - 1])) --aend;
      while (bend > b && is_blank(right[bend - 1])) --bend;
    }
    const std::size_t p = aend - a, q = bend - b;
    if (p || q) {
      const std::size_t rows = std::max(p, q);
      DiffRowKind kind = p == 0 ? DiffRowKind::rightOnly : (q == 0 ? DiffRowKind::leftOnly : DiffRowKind::changed);
      const std::uint64_t hunk = add_hunk(kind, rows, a, p, b, q).id;
      bool spans = false;
      if (options.computeInline) {
        if (rows <= kMaxInlineBlockRows) spans = true;
        else out.approximate = true;
      }
      for (std::size_t k = 0; k < rows; ++k) {
        const bool has_l = k < p, has_r = k < q;
        AlignedDiffRow& row =
            add_row(has_l && has_r ? DiffRowKind::changed : (has_l ? DiffRowKind::leftOnly : DiffRowKind::rightOnly));
        row.hunkId = hunk;
        if (has_l) set_left(row, a + k);
        if (has_r) set_right(row, b + k);
        if (has_l && has_r && spans) spans_for(row);
      }
    }
    for (std::size_t i = aend; i < a_tail; ++i) unimportant_single(true, i);
    for (std::size_t j = bend; j < b_tail; ++j) unimportant_single(false, j);
  }
};

}  // namespace

namespace {

// The lines of a text, from a count of its first 64 KiB (exact for a shorter text): a count of the whole would
// cost a pass of its own.
std::size_t estimate_lines(std::string_view text) {
  constexpr std::size_t kSample = 65536;
  if (text.size() <= kSample) return count_text_lines(text);
  return text.size() / kSample * count_text_lines(text.substr(0, kSample)) * 9 / 8 + 16;
}

// `count` is the number of lines, or an estimate of it: made at about its size, the list does not leave freed
// copies of itself behind as one grown by doubling from a guess does on short lines.
std::vector<std::string_view> split_counted_lines(std::string_view text, std::size_t count) {
  std::vector<std::string_view> lines;
  if (text.empty()) return lines;
  lines.reserve(count);
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* p = begin;
  for (;;) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    if (!nl) {
      lines.emplace_back(p, static_cast<std::size_t>(end - p));
      break;
    }
    lines.emplace_back(p, static_cast<std::size_t>(nl - p));
    p = nl + 1;
  }
  return lines;
}

}  // namespace

std::vector<std::string_view> split_diff_lines(std::string_view text) {
  return split_counted_lines(text, estimate_lines(text));
}

std::string_view trim_trailing_cr(std::string_view line) {
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

TextDiffResult diff_texts(std::string_view left, std::string_view right, const TextDiffOptions& options) {
  return diff_texts(left, right, options, Deadline::ClockFn{});
}

namespace {

// The whole diff; with a sink the rows are handed over one by one and out.rows stays empty.
void run_diff(std::string_view left, std::string_view right, const TextDiffOptions& options,
              const Deadline::ClockFn& clock, TextDiffResult& out,
              const std::function<void(const AlignedDiffRow&)>* sink, std::vector<DiffOp>* ops_out = nullptr,
              bool rows_dropped = false, LineDiff* lines_out = nullptr, RowsOut* json_rows = nullptr) {
  const UnimportantRules rules = compile_unimportant_rules(options.unimportantRegexes);

  // Keys point into the texts when no normalisation applies, else into owned storage; when they would be the
  // lines themselves, the line lists serve as keys.
  const bool plain = options.whitespace == WhitespaceMode::exact && rules.empty() && !options.ignoreComments &&
                     !options.ignoreNumbers && !options.ignoreCase && !options.ignoreBlankLines;
  std::deque<std::string> storage;
  auto lines_are_keys = [&](const std::vector<std::string_view>& lines) {
    if (!plain) return false;
    if (!options.ignoreLineEndings) return true;
    for (std::string_view l : lines)
      if (!l.empty() && l.back() == '\r') return false;
    return true;
  };
  auto make_keys = [&](const std::vector<std::string_view>& lines) {
    std::vector<std::string_view> keys;
    if (lines_are_keys(lines)) return keys;
    keys.reserve(lines.size());
    bool in_block = false;
    for (std::string_view line : lines) {
      if (plain) {
        keys.push_back(options.ignoreLineEndings ? trim_trailing_cr(line) : line);
      } else {
        keys.push_back(storage.emplace_back(normalize_line_for_diff(line, options, rules, in_block)));
      }
    }
    return keys;
  };
  const auto now = [&] { return clock ? clock() : Deadline::Clock::now(); };
  // Short lines that are their own keys (no carriage return to drop) are diffed straight from the texts, the
  // lists of lines split only for the rows: there the lists outweigh the texts. Longer lines are split once.
  const std::size_t nl = estimate_lines(left), nr = estimate_lines(right);
  const bool text_keys = plain && left.size() + right.size() < kShortLineBytes * (nl + nr) &&
                         (!options.ignoreLineEndings ||
                          (left.find('\r') == std::string_view::npos && right.find('\r') == std::string_view::npos));
  std::vector<std::string_view> llines, rlines, lowned, rowned;
  SequenceDiff sd;
  Deadline::TimePoint finished;
  if (text_keys) {
    Deadline deadline(now() + kLineDiffBudget, clock);
    const std::size_t n = count_text_lines(left), m = count_text_lines(right);
    sd = diff_text_lines(left, n, right, m, options.algorithm, deadline);
    finished = now();
#if defined(__GLIBC__)
    // The line diff's tables are freed in the middle of the heap, where the lists of lines do not fit again:
    // their pages go back to the system first, so the peak is the larger of the two, not their sum.
    malloc_trim(0);
#endif
    llines = split_counted_lines(left, n);
    rlines = split_counted_lines(right, m);
  } else {
    llines = split_counted_lines(left, nl);
    rlines = split_counted_lines(right, nr);
    lowned = make_keys(llines);
    rowned = make_keys(rlines);
    Deadline deadline(now() + kLineDiffBudget, clock);
    sd = diff_sequences(std::span<const std::string_view>(lowned.empty() ? llines : lowned),
                        std::span<const std::string_view>(rowned.empty() ? rlines : rowned), options.algorithm,
                        deadline);
    finished = now();
  }
  const std::vector<std::string_view>& lkeys = lowned.empty() ? llines : lowned;
  const std::vector<std::string_view>& rkeys = rowned.empty() ? rlines : rowned;
  // Only the deadline makes the line diff coarse; a slow machine alone does not.
  out.approximate = sd.approximate;

  Builder b{options, llines, rlines, clock, out};
  b.sink = sink;
  b.json_rows = json_rows;
  b.keep_texts = !rows_dropped || options.computeInline;
  b.inline_deadline = finished + kInlineBudget;
  // The exact row count (an upper bound with ignoreBlankLines), so the row vector never reallocates.
  std::size_t row_bound = 0;
  for (const DiffOp& op : sd.ops) {
    if (op.kind != OpKind::replace) row_bound += std::max(op.leftLen, op.rightLen);
    else row_bound += options.ignoreBlankLines ? op.leftLen + op.rightLen : std::max(op.leftLen, op.rightLen);
  }
  if (!sink && !json_rows) out.rows.reserve(row_bound);
  for (const DiffOp& op : sd.ops) {
    switch (op.kind) {
      case OpKind::equal: b.equal_op(op); break;
      case OpKind::del: b.one_sided(true, op.leftPos, op.leftLen, op.rightPos); break;
      case OpKind::insert: b.one_sided(false, op.rightPos, op.rightLen, op.leftPos); break;
      case OpKind::replace: b.replace_op(op); break;
    }
  }
  if (sink || json_rows) b.flush();
  // Moved blocks change rows already made, so a streamed diff never asks for them (see write_diff_texts).
  if (options.detectMoved && !sink && !json_rows)
    out.movedBlocks = detect_moved_blocks(out.rows, out.hunks, lkeys, rkeys, options.movedMinLines, clock);
  out.stats.totalRows = b.row_count;
  out.stats.totalHunks = out.hunks.size();
  for (const MovedBlock& m : out.movedBlocks) out.stats.movedLines += m.lineCount;
  if (lines_out) {
    lines_out->exact = lowned.empty() && rowned.empty();
    lines_out->ops = std::move(sd.ops);
    lines_out->left = std::move(llines);
    lines_out->right = std::move(rlines);
  } else if (ops_out) {
    *ops_out = std::move(sd.ops);
  }
}

}  // namespace

TextDiffResult diff_texts(std::string_view left, std::string_view right, const TextDiffOptions& options,
                          const Deadline::ClockFn& clock) {
  TextDiffResult out;
  run_diff(left, right, options, clock, out, nullptr);
  return out;
}

TextDiffResult diff_texts_without_rows(std::string_view left, std::string_view right, const TextDiffOptions& options) {
  if (options.detectMoved) {
    TextDiffResult full = diff_texts(left, right, options);
    full.rows.clear();
    return full;
  }
  TextDiffResult out;
  const std::function<void(const AlignedDiffRow&)> drop = [](const AlignedDiffRow&) {};
  run_diff(left, right, options, Deadline::ClockFn{}, out, &drop, nullptr, true);
  return out;
}

TextDiffResult diff_texts_with_ops(std::string_view left, std::string_view right, const TextDiffOptions& options,
                                   bool keepRows, std::vector<DiffOp>& ops) {
  TextDiffResult out;
  const std::function<void(const AlignedDiffRow&)> drop = [](const AlignedDiffRow&) {};
  const bool rows = keepRows || options.detectMoved;
  run_diff(left, right, options, Deadline::ClockFn{}, out, rows ? nullptr : &drop, &ops, !rows);
  if (!keepRows) out.rows.clear();
  return out;
}

TextDiffResult diff_texts_with_lines(std::string_view left, std::string_view right, const TextDiffOptions& options,
                                     bool keepRows, LineDiff& lines) {
  TextDiffResult out;
  const std::function<void(const AlignedDiffRow&)> drop = [](const AlignedDiffRow&) {};
  const bool rows = keepRows || options.detectMoved;
  run_diff(left, right, options, Deadline::ClockFn{}, out, rows ? nullptr : &drop, nullptr, !rows, &lines);
  if (!keepRows) out.rows.clear();
  return out;
}

namespace {

// The rows of a large result are written in slices on the pool and copied into place there: the same bytes as
// one writer gives, since the compact form of a row does not depend on where it stands.
void write_result(core::json::Writer& w, const TextDiffResult& r) {
  constexpr std::size_t kSlice = 4096;
  if (r.rows.size() < 2 * kSlice || w.pretty()) {
    pj::write(w, r);
    return;
  }
  std::vector<std::string> parts((r.rows.size() + kSlice - 1) / kSlice);
  tbb::parallel_for(std::size_t{0}, parts.size(), [&](std::size_t k) {
    pj::Writer pw(parts[k]);
    pw.begin_array();
    for (std::size_t i = k * kSlice, end = std::min(r.rows.size(), (k + 1) * kSlice); i < end; ++i) pj::write(pw, r.rows[i]);
    pw.end_array();
  });
  const std::string hunks = pj::to_json(r.hunks), stats = pj::to_json(r.stats), moved = pj::to_json(r.movedBlocks);
  std::vector<std::string_view> runs;
  std::size_t total = hunks.size() + stats.size() + moved.size() + 128;
  for (const std::string& p : parts) {
    runs.push_back(std::string_view(p).substr(1, p.size() - 2));  // the elements, without the slice's brackets
    total += p.size();
  }
  w.reserve(total);
  w.begin_object();
  w.plain_key("rows");
  w.begin_array();
  w.raw_elements(runs);
  w.end_array();
  w.plain_key("hunks");
  w.raw(hunks);
  w.plain_key("stats");
  w.raw(stats);
  w.plain_key("movedBlocks");
  w.raw(moved);
  w.plain_key("approximate");
  pj::write(w, r.approximate);
  w.end_object();
}

}  // namespace

void write_diff_texts(core::json::Writer& w, std::string_view left, std::string_view right,
                      const TextDiffOptions& options) {
  if (options.detectMoved) {
    write_result(w, diff_texts(left, right, options));
    return;
  }
  // The fields of TextDiffResult in their order, the rows written as they are made.
  TextDiffResult out;
  w.begin_object();
  w.plain_key("rows");
  w.begin_array();
  RowsOut rows{w, {}};
  rows.buf.reserve((std::size_t{1} << 20) + 65536);
  run_diff(left, right, options, Deadline::ClockFn{}, out, nullptr, nullptr, false, nullptr, &rows);
  rows.hand_over();
  w.end_array();
  w.plain_key("hunks");
  pj::write(w, out.hunks);
  w.plain_key("stats");
  pj::write(w, out.stats);
  w.plain_key("movedBlocks");
  pj::write(w, out.movedBlocks);
  w.plain_key("approximate");
  pj::write(w, out.approximate);
  w.end_object();
}

}  // namespace paravonix::diff
