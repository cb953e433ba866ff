/*
 * Compares two loaded tables and builds an answer whose rows hold a left and a right cell per
 * aligned column. compare_tables pairs the columns first, by header or by position, because keys,
 * signatures and cell lookups all go through those pairs. Rows are then paired by key if a usable
 * key column is given, else by a sequence diff of row signatures, and above kMaxSequenceRows
 * simply by position. Each route works out its number of answer rows and has it checked against a
 * limit before RowBuilder copies a cell. RowBuilder also keeps the row and cell counters.
 */
#include "paravonix/table/table_compare.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <fmt/format.h>
#include <unordered_map>
#include <unordered_set>

#include "lib/text_util.hpp"
#include "paravonix/diff/sequence.hpp"

namespace paravonix::table {
namespace {

// Without a separator the cells "ab","c" and "a","bc" would give one and the same key.
constexpr char kKeySep = '\x1f';

// A column the side lacks and a row too short for it both read as empty text, so an absent cell
// equals an empty one.
std::string_view cell_at(const TableRow& row, std::optional<std::uint64_t> idx) {
  if (!idx || *idx >= row.size()) return {};
  return row[*idx];
}

// Follows the space and case rules of table_cells_equal but not its tolerance: "1" and "1.0" stay
// different in keys and signatures.
std::string normalise(std::string_view cell, bool ignore_case, bool ignore_whitespace) {
  if (ignore_whitespace) cell = detail::trim_ws(cell);
  return ignore_case ? detail::lower(cell) : std::string(cell);
}

// A negative, infinite or NaN tolerance switches number comparison off; 0 stays valid and lets two
// spellings of one number be equal.
std::optional<double> tolerance_of(const TableCompareOptions& o) {
  if (!o.numericTolerance) return std::nullopt;
  double t = *o.numericTolerance;
  if (!std::isfinite(t) || t < 0) return std::nullopt;
  return t;
}

// Left headers choose in order, then unpaired right columns follow, then columns beyond the
// headers. Left [ID, Name] with right [name, id, Age] gives ID-id, Name-name and Age on its own.
std::vector<AlignedColumn> align_by_header(const LoadedTable& left, const LoadedTable& right, std::size_t lw,
                                           std::size_t rw) {
  // Every named right column is queued in both indexes, lowest position first, so repeated headers
  // pair first with first.
  std::unordered_map<std::string, std::deque<std::size_t>> exact, folded;
  for (std::size_t i = 0; i < right.headers.size(); ++i) {
    std::string_view t = detail::trim_ws(right.headers[i]);
    if (t.empty()) continue;
    exact[std::string(t)].push_back(i);
    folded[detail::lower(t)].push_back(i);
  }
  // Shared by both indexes, since a column taken through one is still queued in the other.
  std::vector<bool> taken(right.headers.size(), false);
  auto take = [&](std::unordered_map<std::string, std::deque<std::size_t>>& index,
                  const std::string& name) -> std::optional<std::size_t> {
    auto it = index.find(name);
    if (it == index.end()) return std::nullopt;
    // Skips positions already taken through the other index. With left [A, A] and right [A, a],
    // the first A takes 0 by exact name; the second finds the exact queue empty, drops 0 from the
    // folded queue and takes 1.
    auto& q = it->second;
    while (!q.empty() && taken[q.front()]) q.pop_front();
    if (q.empty()) return std::nullopt;
    std::size_t p = q.front();
    q.pop_front();
    return p;
  };
  std::vector<AlignedColumn> cols;
  for (std::size_t i = 0; i < left.headers.size(); ++i) {
    std::string_view t = detail::trim_ws(left.headers[i]);
    std::optional<std::size_t> partner;
    // A blank header is never matched by name; it stays a column of its own, as a blank right
    // header does in the next loop.
    if (!t.empty()) {
      partner = take(exact, std::string(t));
      if (!partner) partner = take(folded, detail::lower(t));
    }
    if (partner) taken[*partner] = true;
    AlignedColumn c;
    c.leftIndex = i;
    if (partner) c.rightIndex = *partner;
    c.name = left.headers[i];
    cols.push_back(std::move(c));
  }
  for (std::size_t j = 0; j < right.headers.size(); ++j) {
    if (taken[j]) continue;
    cols.push_back({std::nullopt, j, right.headers[j]});
  }
  const std::size_t lh = left.headers.size(), rh = right.headers.size();
  // Rows can be wider than the headers. The surplus columns pair by their distance past each
  // side's own headers: with 2 left and 3 right headers and both widths 4, left 2 meets right 3,
  // and left 3 stands alone.
  const std::size_t extra = std::max(lw > lh ? lw - lh : 0, rw > rh ? rw - rh : 0);
  for (std::size_t q = 0; q < extra; ++q) {
    AlignedColumn c;
    if (lh + q < lw) c.leftIndex = lh + q;
    if (rh + q < rw) c.rightIndex = rh + q;
    // The name stays empty here; compare_tables turns it into "Col N".
    cols.push_back(std::move(c));
  }
  return cols;
}

// Column b meets column b, and the wider side's surplus has no partner. The left header names the
// column unless it is blank, then the right one does.
std::vector<AlignedColumn> align_by_position(const LoadedTable& left, const LoadedTable& right, std::size_t lw,
                                             std::size_t rw) {
  std::vector<AlignedColumn> cols;
  const std::size_t n = std::max(lw, rw);
  cols.reserve(n);
  for (std::size_t b = 0; b < n; ++b) {
    AlignedColumn c;
    if (b < lw) c.leftIndex = b;
    if (b < rw) c.rightIndex = b;
    if (b < left.headers.size() && !detail::is_blank(left.headers[b])) c.name = left.headers[b];
    else if (b < right.headers.size() && !detail::is_blank(right.headers[b])) c.name = right.headers[b];
    cols.push_back(std::move(c));
  }
  return cols;
}

// Distinct keys in first-seen order with an open-addressing table of their positions: one allocation for
// the table instead of a node per key.
struct KeyIndex {
  std::vector<std::string> keys;
  // Kept so that a probe can reject most mismatches without comparing strings and grow() need not
  // hash the keys again.
  std::vector<std::size_t> hashes;
  std::vector<std::uint32_t> slots;  // position + 1; 0 is empty
  // slots.size() - 1; it works as a mask only because the capacity is a power of two.
  std::size_t mask = 0;
  // Doubles from 16 to at least twice the expected keys (10 gives 32), so up to that many keys fit
  // without growing.
  explicit KeyIndex(std::size_t expected) {
    std::size_t cap = 16;
    while (cap < expected * 2) cap <<= 1;
    slots.assign(cap, 0);
    mask = cap - 1;
    keys.reserve(std::min<std::size_t>(expected, 1u << 20));
  }
  // Gives the key's position in keys, adding it when new, so ids run from 0 without gaps. Probing
  // is linear and ends because at least half of the slots stay empty.
  std::uint32_t id_of(std::string key) {
    const std::size_t h = std::hash<std::string_view>{}(key);
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      const std::uint32_t s = slots[i];
      if (s == 0) {
        // Checked before inserting: with 16 slots the ninth key gives 18 > 16. Growing moves every
        // entry, so the slot found is stale and the search starts again; the key has not been
        // moved from yet.
        if ((keys.size() + 1) * 2 > slots.size()) {
          grow();
          return id_of(std::move(key));
        }
        keys.push_back(std::move(key));
        hashes.push_back(h);
        // The size after the push is position + 1: the third key stores 3 and returns id 2.
        slots[i] = static_cast<std::uint32_t>(keys.size());
        return static_cast<std::uint32_t>(keys.size() - 1);
      }
      if (hashes[s - 1] == h && keys[s - 1] == key) return s - 1;
    }
  }
  void grow() {
    std::vector<std::uint32_t> next(slots.size() * 2, 0);
    const std::size_t m = next.size() - 1;
    // The keys are known to be distinct, so a free slot is all that is looked for.
    for (std::size_t k = 0; k < keys.size(); ++k) {
      std::size_t i = hashes[k] & m;
      while (next[i]) i = (i + 1) & m;
      next[i] = static_cast<std::uint32_t>(k + 1);
    }
    slots = std::move(next);
    mask = m;
  }
};

// Works on references into the result, so its columns must be complete before the first add. A
// null row pointer means that the side has no row.
struct RowBuilder {
  const std::vector<TableColumnInfo>& columns;
  const TableCompareOptions& options;
  std::vector<TableAlignedRow>& rows;
  TableCompareStats& stats;

  void add(std::optional<std::uint64_t> lno, const TableRow* lrow, std::optional<std::uint64_t> rno,
           const TableRow* rrow, const std::optional<std::string>& label) {
    if (!lrow && !rrow) return;
    TableAlignedRow out;
    out.rowIndex = rows.size();
    out.keyLabel = label;
    out.cells.reserve(columns.size());
    // A number is kept only with its row; the positional route passes numbers for both sides even
    // where one has run out.
    if (lrow) out.leftRowNo = lno;
    if (rrow) out.rightRowNo = rno;
    if (lrow && rrow) {
      std::uint64_t unequal = 0;
      for (const auto& c : columns) {
        std::string_view l = cell_at(*lrow, c.leftIndex), r = cell_at(*rrow, c.rightIndex);
        // An ignored column counts as equal, yet its texts are still copied for display.
        bool eq = c.ignored || table_cells_equal(l, r, options);
        if (!eq) ++unequal;
        out.cells.push_back({std::string(l), std::string(r), eq});
      }
      if (unequal) {
        out.status = TableRowStatus::diff;
        ++stats.diffRows;
        stats.diffCells += unequal;
      } else {
        out.status = TableRowStatus::same;
        ++stats.sameRows;
      }
    } else if (lrow) {
      // One-sided rows have no opposite cell and are never marked equal, ignored columns included;
      // they do not add to diffCells.
      for (const auto& c : columns) out.cells.push_back({std::string(cell_at(*lrow, c.leftIndex)), std::nullopt, false});
      out.status = TableRowStatus::leftOnly;
      ++stats.leftOnlyRows;
    } else {
      for (const auto& c : columns) out.cells.push_back({std::nullopt, std::string(cell_at(*rrow, c.rightIndex)), false});
      out.status = TableRowStatus::rightOnly;
      ++stats.rightOnlyRows;
    }
    rows.push_back(std::move(out));
  }
};

}  // namespace

std::size_t table_width(const LoadedTable& t) {
  std::size_t w = t.headers.size();
  for (const auto& r : t.rows) w = std::max(w, r.size());
  return w;
}

// Tests run from text to tolerance to case, and failing one leads on to the next. With tolerance
// 0.01, "1.00" and "1.004" differ by 0.004 and are equal.
bool table_cells_equal(std::string_view l, std::string_view r, const TableCompareOptions& o) {
  std::string_view lt = o.ignoreWhitespace ? detail::trim_ws(l) : l;
  std::string_view rt = o.ignoreWhitespace ? detail::trim_ws(r) : r;
  if (lt == rt) return true;
  if (auto tol = tolerance_of(o)) {
    auto a = detail::read_number(l), b = detail::read_number(r);
    // Infinities are left out, as their difference can be NaN or infinite.
    if (a && b && std::isfinite(*a) && std::isfinite(*b) && std::fabs(*a - *b) <= *tol) return true;
  }
  if (o.ignoreCase && detail::lower(lt) == detail::lower(rt)) return true;
  return false;
}

// Parts follow the order of positions: 0 and 2 of the row a, b, c give "a", the separator, "c". A
// missing cell leaves an empty part, so the number of parts is fixed.
std::string build_row_key(const TableRow& row, const std::vector<std::optional<std::uint64_t>>& positions,
                          bool ignore_case, bool ignore_whitespace) {
  std::string key;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    if (i) key.push_back(kKeySep);
    key += normalise(cell_at(row, positions[i]), ignore_case, ignore_whitespace);
  }
  return key;
}

// Both sides walk the same aligned columns, so their signatures are comparable although the cells
// sit at different indexes.
std::string build_row_signature(const TableRow& row, const std::vector<TableColumnInfo>& columns, TableSide side,
                                bool ignore_case, bool ignore_whitespace) {
  std::string sig;
  for (const auto& c : columns) {
    if (c.ignored) continue;
    sig += normalise(cell_at(row, side == TableSide::left ? c.leftIndex : c.rightIndex), ignore_case, ignore_whitespace);
    sig.push_back(kKeySep);
  }
  return sig;
}

namespace {

// A count supplied with the table replaces the sum over its rows; headers are added either way.
std::uint64_t stored_cells(const LoadedTable& t) {
  if (t.given_cells) return t.headers.size() + *t.given_cells;
  std::uint64_t n = t.headers.size();
  for (const auto& r : t.rows) n += r.size();
  return n;
}

}  // namespace

std::uint64_t table_answer_cell_limit(const LoadedTable& left, const LoadedTable& right) {
  return std::max<std::uint64_t>(kMinAnswerCellLimit, kAnswerCellsPerStoredCell * (stored_cells(left) + stored_cells(right)));
}

namespace {

// Every answer row holds one cell per aligned column; short rows are padded there, so the count is
// checked before any row is built.
core::CoreResult<void> check_answer_size(std::uint64_t rows, std::uint64_t columns, const LoadedTable& left,
                                         const LoadedTable& right) {
  const std::uint64_t limit = table_answer_cell_limit(left, right);
  // Dividing first avoids overflow in the product: with limit 10 and 3 columns, 10 / 3 is 3, so 4
  // rows become 11 and are refused, while 3 rows give 9. The test for 0 columns must precede the
  // division.
  const std::uint64_t cells = columns != 0 && rows > limit / columns ? limit + 1 : rows * columns;
  if (cells <= limit) return {};
  const std::uint64_t held = stored_cells(left) + stored_cells(right);
  return std::unexpected(core::CoreError::too_large(fmt::format(
      "表格对比结果 {} 行 × {} 列超过上限 {} 个单元格（两侧表格共 {} 个单元格，短行按最宽的行补齐）"
      " / Table compare result of {} rows × {} columns exceeds {} cells (the two tables hold {} cells; short rows "
      "are padded to the widest)",
      rows, columns, limit, held, rows, columns, limit, held)));
}

}  // namespace

core::CoreResult<TableCompareResult> compare_tables(const LoadedTable& left, const LoadedTable& right,
                                                    const TableCompareOptions& o) {
  TableCompareResult res;
  const std::size_t lw = table_width(left), rw = table_width(right);
  res.alignedByHeader = o.alignByHeader && o.hasHeader;
  std::vector<AlignedColumn> aligned =
      res.alignedByHeader ? align_by_header(left, right, lw, rw) : align_by_position(left, right, lw, rw);

  const std::size_t ncols = aligned.size();
  // Both option lists hold positions among the aligned columns, not in either file; those out of
  // range are dropped.
  std::vector<bool> ignored(ncols, false), is_key(ncols, false);
  for (auto p : o.ignoredColumns)
    if (p < ncols) ignored[p] = true;
  // Keeps the order of the options, which is the order of the key's parts. If none is in range,
  // the rows are paired without keys.
  std::vector<std::size_t> key_cols;
  for (auto p : o.keyColumns)
    if (p < ncols) {
      is_key[p] = true;
      key_cols.push_back(p);
    }
  res.columns.reserve(ncols);
  for (std::size_t p = 0; p < ncols; ++p) {
    TableColumnInfo c;
    c.name = detail::is_blank(aligned[p].name) ? fmt::format("Col {}", p + 1) : std::move(aligned[p].name);
    c.leftIndex = aligned[p].leftIndex;
    c.rightIndex = aligned[p].rightIndex;
    c.ignored = ignored[p];
    c.isKey = is_key[p];
    if (o.hasHeader) {
      if (c.leftIndex && *c.leftIndex < left.headers.size()) c.leftHeader = left.headers[*c.leftIndex];
      if (c.rightIndex && *c.rightIndex < right.headers.size()) c.rightHeader = right.headers[*c.rightIndex];
      // A missing header compares as empty text, so a named column found on one side only counts
      // as a header difference unless it is ignored.
      c.headerEqual = c.ignored || table_cells_equal(c.leftHeader.value_or(""), c.rightHeader.value_or(""), o);
      if (!c.headerEqual) ++res.stats.diffHeaders;
    }
    // Copied before c is moved away on the next line.
    res.headers.push_back(c.name);
    res.columns.push_back(std::move(c));
  }

  RowBuilder rb{res.columns, o, res.rows, res.stats};
  if (!key_cols.empty()) {
    // Filled in step, so part n of a left key and of a right key come from the same aligned
    // column.
    std::vector<std::optional<std::uint64_t>> lpos, rpos;
    for (auto p : key_cols) {
      lpos.push_back(res.columns[p].leftIndex);
      rpos.push_back(res.columns[p].rightIndex);
    }
    // Each row gets its key's group id; the groups are then laid out side by side (counting sort), so no
    // group owns a container of its own.
    KeyIndex index(left.rows.size() + right.rows.size());
    auto group_of = [&](std::string key) { return index.id_of(std::move(key)); };
    std::vector<std::uint32_t> lg(left.rows.size()), rg(right.rows.size());
    // Left rows are numbered first: groups appear in the left table's order, followed by keys
    // found only on the right.
    for (std::size_t i = 0; i < left.rows.size(); ++i)
      lg[i] = group_of(build_row_key(left.rows[i], lpos, o.ignoreCase, o.ignoreWhitespace));
    for (std::size_t i = 0; i < right.rows.size(); ++i)
      rg[i] = group_of(build_row_key(right.rows[i], rpos, o.ignoreCase, o.ignoreWhitespace));
    const std::size_t ng = index.keys.size();
    // Group g ends up in rows[start[g]] up to, not including, rows[start[g + 1]], in file order.
    // For ids 0, 1, 0 the starts become 0, 2, 3 and the rows 0, 2, 1.
    auto layout = [ng](const std::vector<std::uint32_t>& gid, std::vector<std::size_t>& start, std::vector<std::uint32_t>& rows) {
      start.assign(ng + 1, 0);
      for (auto g : gid) ++start[g + 1];
      for (std::size_t g = 0; g < ng; ++g) start[g + 1] += start[g];
      rows.resize(gid.size());
      // A moving write position per group; start itself must stay intact, as the group sizes are
      // read from it later.
      std::vector<std::size_t> fill(start.begin(), start.end() - 1);
      for (std::size_t i = 0; i < gid.size(); ++i) rows[fill[gid[i]]++] = static_cast<std::uint32_t>(i);
    };
    std::vector<std::size_t> ls, rs;
    std::vector<std::uint32_t> lrows, rrows;
    layout(lg, ls, lrows);
    layout(rg, rs, rrows);
    std::uint64_t answer_rows = 0;
    // A key held by 3 left rows and 1 right row takes 3 answer rows: one pair and two left-only.
    for (std::size_t g = 0; g < ng; ++g) answer_rows += std::max(ls[g + 1] - ls[g], rs[g + 1] - rs[g]);
    if (auto ok = check_answer_size(answer_rows, ncols, left, right); !ok) return std::unexpected(ok.error());
    res.rows.reserve(answer_rows);
    for (std::size_t g = 0; g < ng; ++g) {
      std::string label;
      for (char c : index.keys[g]) {
        if (c == kKeySep) label += " | ";
        else label.push_back(c);
      }
      std::optional<std::string> lab = std::move(label);
      const std::size_t nl = ls[g + 1] - ls[g], nr = rs[g + 1] - rs[g];
      for (std::size_t h = 0; h < std::max(nl, nr); ++h) {
        // The 0 is only a filler; the pointer is then null and the number is left out.
        const std::uint32_t li = h < nl ? lrows[ls[g] + h] : 0, ri = h < nr ? rrows[rs[g] + h] : 0;
        const TableRow* lr = h < nl ? &left.rows[li] : nullptr;
        const TableRow* rr = h < nr ? &right.rows[ri] : nullptr;
        // Row numbers start at 1 and leave out the header, as rowNo does in save_table_cell_edits.
        rb.add(lr ? std::optional<std::uint64_t>(li + 1) : std::nullopt, lr,
               rr ? std::optional<std::uint64_t>(ri + 1) : std::nullopt, rr, lab);
      }
    }
  } else if (left.rows.size() + right.rows.size() <= kMaxSequenceRows) {
    std::unordered_map<std::string, std::uint32_t> ids;
    ids.reserve(std::min<std::size_t>(left.rows.size() + right.rows.size(), 4096));
    auto id_of = [&](std::string sig) {
      // The size is read before the insertion, so a new signature gets the next free number and a
      // known one keeps its own.
      auto [it, fresh] = ids.try_emplace(std::move(sig), static_cast<std::uint32_t>(ids.size()));
      return it->second;
    };
    std::vector<std::uint32_t> lid, rid;
    for (const auto& r : left.rows)
      lid.push_back(id_of(build_row_signature(r, res.columns, TableSide::left, o.ignoreCase, o.ignoreWhitespace)));
    for (const auto& r : right.rows)
      rid.push_back(id_of(build_row_signature(r, res.columns, TableSide::right, o.ignoreCase, o.ignoreWhitespace)));
    auto sd = diff::diff_sequences(lid, rid, diff::DiffAlgorithm::myers, diff::Deadline());
    std::uint64_t answer_rows = 0;
    // Must match what the switch below emits: a replace of 3 left by 5 right rows gives 5 answer
    // rows.
    for (const auto& op : sd.ops)
      answer_rows += op.kind == diff::OpKind::insert ? op.rightLen
                     : op.kind == diff::OpKind::replace ? std::max(op.leftLen, op.rightLen)
                                                        : op.leftLen;
    if (auto ok = check_answer_size(answer_rows, ncols, left, right); !ok) return std::unexpected(ok.error());
    res.rows.reserve(answer_rows);
    const std::optional<std::string> none;
    auto L = [&](std::size_t i) { return &left.rows[i]; };
    auto R = [&](std::size_t j) { return &right.rows[j]; };
    for (const auto& op : sd.ops) {
      switch (op.kind) {
        case diff::OpKind::equal:
          // Equal signatures can still hide differences in case, spaces or ignored columns, so
          // both rows are passed on.
          for (std::size_t k = 0; k < op.leftLen; ++k)
            rb.add(op.leftPos + k + 1, L(op.leftPos + k), op.rightPos + k + 1, R(op.rightPos + k), none);
          break;
        case diff::OpKind::del:
          for (std::size_t k = 0; k < op.leftLen; ++k) rb.add(op.leftPos + k + 1, L(op.leftPos + k), std::nullopt, nullptr, none);
          break;
        case diff::OpKind::insert:
          for (std::size_t k = 0; k < op.rightLen; ++k)
            rb.add(std::nullopt, nullptr, op.rightPos + k + 1, R(op.rightPos + k), none);
          break;
        case diff::OpKind::replace: {
          // Replaced rows pair in order and the longer side's rest becomes one-sided. A pair can
          // still come out as same when its numbers differ only within the tolerance.
          const std::size_t m = std::min(op.leftLen, op.rightLen);
          for (std::size_t k = 0; k < m; ++k)
            rb.add(op.leftPos + k + 1, L(op.leftPos + k), op.rightPos + k + 1, R(op.rightPos + k), none);
          for (std::size_t k = m; k < op.leftLen; ++k)
            rb.add(op.leftPos + k + 1, L(op.leftPos + k), std::nullopt, nullptr, none);
          for (std::size_t k = m; k < op.rightLen; ++k)
            rb.add(std::nullopt, nullptr, op.rightPos + k + 1, R(op.rightPos + k), none);
          break;
        }
      }
    }
  } else {
    // Row i meets row i, so a row inserted near the top shifts every pair after it.
    const std::size_t n = std::max(left.rows.size(), right.rows.size());
    if (auto ok = check_answer_size(n, ncols, left, right); !ok) return std::unexpected(ok.error());
    res.rows.reserve(n);
    const std::optional<std::string> none;
    for (std::size_t i = 0; i < n; ++i) {
      const TableRow* lr = i < left.rows.size() ? &left.rows[i] : nullptr;
      const TableRow* rr = i < right.rows.size() ? &right.rows[i] : nullptr;
      rb.add(i + 1, lr, i + 1, rr, none);
    }
  }
  // Equals the sum of the four row counters, since each row added raises exactly one of them.
  res.stats.totalRows = res.rows.size();
  res.leftSheets = left.sheets;
  res.rightSheets = right.sheets;
  res.activeLeftSheet = left.activeSheet;
  res.activeRightSheet = right.activeSheet;
  return res;
}

}  // namespace paravonix::table
