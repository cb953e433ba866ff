// The XLSX / XLSM reader: the sheet list from xl/workbook.xml, shared strings, and one sheet part streamed
// cell by cell.
#include <charconv>
#include <cstring>

#include "lib/workbook_dates.hpp"
#include "lib/workbook_reader.hpp"
#include "paravonix/core/utf8.hpp"

namespace paravonix::table::detail {
namespace {

using core::utf8::append_utf8;

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// "_xHHHH_" escapes of the workbook format; UTF-16 surrogate pairs written as two escapes are joined.
std::string unescape_ooxml(std::string_view s) {
  if (s.find("_x") == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  auto escape_at = [&](std::size_t i, unsigned& v) {
    if (i + 7 > s.size() || s[i] != '_' || s[i + 1] != 'x' || s[i + 6] != '_') return false;
    // Checked digit by digit, because from_chars stops at the first other character and would
    // still report success.
    for (int k = 2; k < 6; ++k)
      if (!is_hex(s[i + k])) return false;
    std::from_chars(s.data() + i + 2, s.data() + i + 6, v, 16);
    return true;
  };
  for (std::size_t i = 0; i < s.size();) {
    unsigned v = 0;
    if (escape_at(i, v)) {
      unsigned lo = 0;
      // A high half counts only with a low half right behind it. "_xD83D__xDE00_" gives 0x10000 +
      // (0x3D << 10) + 0x200 = 0x1F600, and both escapes, 14 characters, are passed.
      if (v >= 0xD800 && v < 0xDC00 && escape_at(i + 7, lo) && lo >= 0xDC00 && lo < 0xE000) {
        append_utf8(out, 0x10000 + ((v - 0xD800) << 10) + (lo - 0xDC00));
        i += 14;
        continue;
      }
      // A lone surrogate has no UTF-8 form and becomes the replacement character. Only its own
      // seven characters are passed, so an escape after it is still read.
      append_utf8(out, (v >= 0xD800 && v < 0xE000) ? 0xFFFD : v);
      i += 7;
      continue;
    }
    out.push_back(s[i++]);
  }
  return out;
}

// "AB12" -> column 27 (0-based), row 11; none when malformed.
bool parse_cell_ref(std::string_view r, std::uint64_t& row, std::uint64_t& col) {
  std::size_t i = 0;
  std::uint64_t c = 0;
  while (i < r.size() && ((r[i] >= 'A' && r[i] <= 'Z') || (r[i] >= 'a' && r[i] <= 'z'))) {
    char ch = static_cast<char>(r[i] & ~0x20);
    c = c * 26 + static_cast<std::uint64_t>(ch - 'A' + 1);
    // Stops a long run of letters before `c` can overflow.
    if (c > (1u << 24)) return false;
    ++i;
  }
  if (i == 0 || i == r.size()) return false;
  std::uint64_t rw = 0;
  auto res = std::from_chars(r.data() + i, r.data() + r.size(), rw);
  // The digits must reach the end, so "A1:B2" is refused. Row 0 is refused too, as subtracting 1
  // would wrap.
  if (res.ec != std::errc() || res.ptr != r.data() + r.size() || rw == 0) return false;
  row = rw - 1;
  col = c - 1;
  return true;
}

struct WorkbookXml : XmlHandler {
  std::vector<std::pair<std::string, std::string>> sheets;  // name, relationship id
  bool date1904 = false;
  void start(std::string_view name, const char** a) override {
    if (local_name(name) == "workbookPr") {
      const char* d = find_attr(a, "date1904");
      // "1" and "true" are the two ways XML Schema writes true; without the attribute the book
      // uses the 1900 dates.
      date1904 = d && (std::strcmp(d, "1") == 0 || std::strcmp(d, "true") == 0);
      return;
    }
    if (local_name(name) != "sheet") return;
    const char* n = find_attr(a, "name");
    const char* id = find_attr(a, "id", "relationships");
    // A sheet without a name is left out, since sheets are asked for by name. An absent id becomes
    // "", for which add_sheet falls back to a numbered part.
    if (n) sheets.emplace_back(n, id ? id : "");
  }
  void end(std::string_view) override {}
  void text(std::string_view) override {}
};

// 0 when the attribute is absent or does not start with a number; as a number format id, 0 is
// General.
std::uint32_t uint_attr(const char** a, std::string_view local) {
  const char* v = find_attr(a, local);
  std::uint32_t n = 0;
  if (v) std::from_chars(v, v + std::strlen(v), n);
  return n;
}

// The number format of each cell style (cellXfs); the cell styles of named styles (cellStyleXfs) are not
// what a cell's "s" counts.
struct StylesXml : XmlHandler {
  std::unordered_map<std::uint32_t, std::string> codes;
  std::vector<std::uint32_t> xf_formats;
  bool in_cell_xfs = false;
  void start(std::string_view name, const char** a) override {
    auto l = local_name(name);
    if (l == "numFmt") {
      const char* code = find_attr(a, "formatCode");
      // A numFmt without a code is not stored, so its id falls back to the built-in meaning.
      if (code) codes[uint_attr(a, "numFmtId")] = code;
    } else if (l == "cellXfs") {
      in_cell_xfs = true;
    } else if (l == "xf" && in_cell_xfs) {
      xf_formats.push_back(uint_attr(a, "numFmtId"));
    }
  }
  void end(std::string_view name) override {
    if (local_name(name) == "cellXfs") in_cell_xfs = false;
  }
  void text(std::string_view) override {}
};

// Collects one string per `si` item. Rich text comes in several `t` elements, which are joined:
// runs "ab" and "c" give "abc". Phonetic hints (`rPh`) have `t` elements of their own and are kept
// out.
struct SharedStringsXml : XmlHandler {
  std::vector<std::string> strings;
  std::string cur;
  int in_si = 0, in_t = 0, in_rph = 0;
  void start(std::string_view name, const char**) override {
    auto l = local_name(name);
    if (l == "si") {
      in_si = 1;
      cur.clear();
    } else if (l == "rPh") {
      ++in_rph;
    } else if (l == "t" && in_si) {
      ++in_t;
    }
  }
  void end(std::string_view name) override {
    auto l = local_name(name);
    if (l == "si") {
      in_si = 0;
      // Pushed even when empty, because cells refer to strings by position.
      strings.push_back(unescape_ooxml(cur));
    } else if (l == "rPh") {
      --in_rph;
    } else if (l == "t" && in_t) {
      --in_t;
    }
  }
  void text(std::string_view t) override {
    if (in_si && in_t && !in_rph) cur.append(t);
  }
};

// Takes the events of a sheet part. `start` fixes a cell's position, type and style, `text`
// gathers its content, and the end of `c` turns them into a cell for the builder. Cells go out one
// by one, so no tree of the sheet is held in memory.
struct SheetXml : XmlHandler {
  const std::vector<std::string>* shared = nullptr;
  const BookStyles* styles = nullptr;
  // These describe the current cell and are set again at each `c`; only `row`, `row_seen` and
  // `next_col` carry over to the next one.
  std::uint64_t style = 0;
  SheetBuilder sheet;
  std::string error;
  std::uint64_t row = 0;
  bool row_seen = false;
  std::uint64_t next_col = 0;
  bool in_cell = false;
  std::uint64_t cell_row = 0, cell_col = 0;
  std::string type;
  std::string value;
  std::string inline_text;
  bool in_v = false, in_is_t = false, in_is = false;
  int in_rph = 0;
  bool has_v = false, has_is = false;

  void start(std::string_view name, const char** a) override {
    auto l = local_name(name);
    if (l == "row") {
      const char* r = find_attr(a, "r");
      std::uint64_t rn = 0;
      // Row numbers are written from 1 and kept from 0. A row without a usable number follows the
      // one before it, and the first such row is 0.
      if (r && std::from_chars(r, r + std::strlen(r), rn).ec == std::errc() && rn > 0) row = rn - 1;
      else row = row_seen ? row + 1 : 0;
      row_seen = true;
      next_col = 0;
    } else if (l == "c") {
      in_cell = true;
      const char* r = find_attr(a, "r");
      std::uint64_t rr = 0, cc = 0;
      // A cell's own reference wins over the running position. After C5 `next_col` is 3, so a cell
      // without a reference then lands in column D.
      if (r && parse_cell_ref(r, rr, cc)) {
        cell_row = rr;
        cell_col = cc;
      } else {
        cell_row = row;
        cell_col = next_col;
      }
      next_col = cell_col + 1;
      const char* t = find_attr(a, "t");
      // An absent type means a number.
      type = t ? t : "n";
      const char* st = find_attr(a, "s");
      style = 0;
      if (st) std::from_chars(st, st + std::strlen(st), style);
      value.clear();
      inline_text.clear();
      has_v = has_is = false;
    } else if (in_cell && l == "v") {
      in_v = true;
      has_v = true;
    } else if (in_cell && l == "is") {
      in_is = true;
      has_is = true;
    } else if (in_is && l == "rPh") {
      ++in_rph;
    } else if (in_is && l == "t") {
      in_is_t = true;
    }
  }
  void end(std::string_view name) override {
    auto l = local_name(name);
    if (l == "v") in_v = false;
    else if (l == "t") in_is_t = false;
    else if (l == "rPh") --in_rph;
    else if (l == "is") in_is = false;
    else if (l == "c" && in_cell) {
      in_cell = false;
      // The builder's refusal ends the parse without setting `error`, so read_part returns the
      // cells kept so far.
      if (auto c = finish_cell(); c && !sheet.add(cell_row, cell_col, std::move(*c))) stop = true;
    }
  }
  void text(std::string_view t) override {
    // Text may arrive in pieces, so it is appended. Formula text (`f`) sets neither flag and is
    // dropped.
    if (in_v) value.append(t);
    else if (in_is_t && !in_rph) inline_text.append(t);
  }
  void fail(std::string e) {
    error = std::move(e);
    stop = true;
  }
  // The cell's value by its type; none for a cell without one.
  std::optional<SheetCell> finish_cell() {
    if (type == "inlineStr") {
      if (!has_is) return std::nullopt;
      return string_cell(unescape_ooxml(inline_text));
    }
    if (!has_v) return std::nullopt;
    if (type == "s") {
      std::uint64_t idx = 0;
      auto r = std::from_chars(value.data(), value.data() + value.size(), idx);
      if (r.ec != std::errc() || !shared || idx >= shared->size()) {
        fail("bad shared string index " + value);
        return std::nullopt;
      }
      // Not unescaped here, as SharedStringsXml did that when it read the table.
      return string_cell((*shared)[idx]);
    }
    if (type == "str") return string_cell(unescape_ooxml(value));
    if (type == "b") return bool_cell(value == "1" || value == "true");
    if (type == "e") return text_cell(SheetCell::Kind::error, value);
    if (type == "d") return text_cell(SheetCell::Kind::date_iso, value);
    if (value.empty()) return std::nullopt;
    double v = 0;
    auto r = std::from_chars(value.data(), value.data() + value.size(), v);
    // The whole value must be a number: "1E3" is accepted, while "1,5" stops at the comma and
    // fails the sheet.
    if (r.ec != std::errc() || r.ptr != value.data() + value.size()) {
      fail("bad number " + value);
      return std::nullopt;
    }
    return styles ? styles->number(v, style) : number_cell(v);
  }
};

// `open` reads the workbook part, the relationships and the styles, in that order. Sheet parts are
// parsed on request, with the strings and styles passed to the parser by pointer.
class XlsxBook final : public OoxmlBook {
 public:
  static OpenResult open(OwnedBytes b) {
    auto wb = std::unique_ptr<XlsxBook>(new XlsxBook(std::move(b)));
    if (auto e = wb->open_archive(); !e.empty()) return std::unexpected(e);
    WorkbookXml w;
    if (auto e = parse_zip_xml(*wb->zip_, "xl/workbook.xml", w, wb->budget_); !e.empty()) return std::unexpected(e);
    RelsXml rels;
    if (auto e = parse_zip_xml(*wb->zip_, "xl/_rels/workbook.xml.rels", rels, wb->budget_, true); !e.empty())
      return std::unexpected(e);
    // Needs `rels` filled. The names are moved out, so `w.sheets` is not to be used for them
    // afterwards.
    for (auto& [name, id] : w.sheets) wb->add_sheet(std::move(name), id, rels, "xml");
    wb->styles_.date1904 = w.date1904;
    StylesXml st;
    if (auto e = parse_zip_xml(*wb->zip_, "xl/styles.xml", st, wb->budget_, true); !e.empty()) return std::unexpected(e);
    // Resolved once the part is parsed, when both lists are complete, and in cellXfs order, which
    // a cell's "s" counts.
    for (std::uint32_t id : st.xf_formats) {
      auto it = st.codes.find(id);
      wb->styles_.xf.push_back(it != st.codes.end() ? format_code_kind(it->second) : builtin_format_kind(id));
    }
    return std::unique_ptr<Workbook>(std::move(wb));
  }

 private:
  using OoxmlBook::OoxmlBook;

  std::string load_shared_strings() override {
    SharedStringsXml ss;
    if (auto e = parse_zip_xml(*zip_, "xl/sharedStrings.xml", ss, budget_, true); !e.empty()) return e;
    // Reached only after a parse without error: a fault leaves `shared_` and the flag as they
    // were, and the strings gathered so far are dropped with `ss`.
    shared_ = std::move(ss.strings);
    shared_loaded_ = true;
    return {};
  }

  SheetResult read_part(const std::string& part) override {
    SheetXml sh;
    // The handler only points at the book's own lists and lives for this call, so they must not
    // change during the parse.
    sh.shared = &shared_;
    sh.styles = &styles_;
    if (auto e = parse_zip_xml(*zip_, part, sh, budget_); !e.empty()) return std::unexpected(e);
    // A bad value stops the parse through `fail`, and its message is kept in the handler, so it
    // has to be looked at apart from the parser's own result.
    if (!sh.error.empty()) return std::unexpected(sh.error);
    return sh.sheet.take();
  }

  BookStyles styles_;
};

}  // namespace

OpenResult open_xlsx(OwnedBytes b) { return XlsxBook::open(std::move(b)); }

}  // namespace paravonix::table::detail
