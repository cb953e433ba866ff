#include "paravonix/table/workbook.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <unordered_map>

#include "lib/xml_stream.hpp"
#include "paravonix/core/ole2.hpp"
#include "paravonix/core/utf8.hpp"
#include "paravonix/core/zip.hpp"

namespace paravonix::table {
namespace {

using detail::find_attr;
using detail::local_name;

using core::utf8::append_utf8;

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// "_xHHHH_" escapes of the workbook format; UTF-16 surrogate pairs written as two escapes are joined.
std::string unescape_ooxml(std::string_view s) {
  if (s.find("_x") == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  auto escape_at = [&](std::size_t i, unsigned& v) {
    if (i + 7 > s.size() || s[i] != '_' || s[i + 1] != 'x' || s[i + 6] != '_') return false;
    for (int k = 2; k < 6; ++k)
      if (!is_hex(s[i + k])) return false;
    std::from_chars(s.data() + i + 2, s.data() + i + 6, v, 16);
    return true;
  };
  for (std::size_t i = 0; i < s.size();) {
    unsigned v = 0;
    if (escape_at(i, v)) {
      unsigned lo = 0;
      if (v >= 0xD800 && v < 0xDC00 && escape_at(i + 7, lo) && lo >= 0xDC00 && lo < 0xE000) {
        append_utf8(out, 0x10000 + ((v - 0xD800) << 10) + (lo - 0xDC00));
        i += 14;
        continue;
      }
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
    if (c > (1u << 24)) return false;
    ++i;
  }
  if (i == 0 || i == r.size()) return false;
  std::uint64_t rw = 0;
  auto res = std::from_chars(r.data() + i, r.data() + r.size(), rw);
  if (res.ec != std::errc() || res.ptr != r.data() + r.size() || rw == 0) return false;
  row = rw - 1;
  col = c - 1;
  return true;
}

void add_run(SheetData& d, CellRun run) {
  if (d.runs.empty()) {
    d.first_row = run.row;
    d.first_col = run.col;
    d.last_row = run.row + run.rows - 1;
    d.last_col = run.col + run.cols - 1;
  } else {
    d.first_row = std::min(d.first_row, run.row);
    d.first_col = std::min(d.first_col, run.col);
    d.last_row = std::max(d.last_row, run.row + run.rows - 1);
    d.last_col = std::max(d.last_col, run.col + run.cols - 1);
  }
  d.runs.push_back(std::move(run));
}

// Cells kept in memory while reading are bounded: past this count the used range cannot pass the loader's
// cell limit anyway, so reading stops and the loader's range checks report it.
constexpr std::size_t kMaxKeptRuns = 10'000'001;

struct OwnedBytes {
  std::string owned;
  std::string_view bytes;
};

std::expected<core::zip::ZipArchive, std::string> open_zip(std::string_view bytes) {
  return core::zip::ZipArchive::open(
      core::zip::Bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 50'000);
}

// ------------------------------------------------------------------------------------------------ XLSX

struct WorkbookXml : detail::XmlHandler {
  std::vector<std::pair<std::string, std::string>> sheets;  // name, relationship id
  void start(std::string_view name, const char** a) override {
    if (local_name(name) != "sheet") return;
    const char* n = find_attr(a, "name");
    const char* id = find_attr(a, "id", "relationships");
    if (n) sheets.emplace_back(n, id ? id : "");
  }
  void end(std::string_view) override {}
  void text(std::string_view) override {}
};

struct RelsXml : detail::XmlHandler {
  std::unordered_map<std::string, std::string> targets;
  void start(std::string_view name, const char** a) override {
    if (local_name(name) != "Relationship") return;
    const char* id = find_attr(a, "Id");
    const char* t = find_attr(a, "Target");
    if (id && t) targets[id] = t;
  }
  void end(std::string_view) override {}
  void text(std::string_view) override {}
};

struct SharedStringsXml : detail::XmlHandler {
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


struct SheetXml : detail::XmlHandler {
  const std::vector<std::string>* shared = nullptr;
  SheetData data;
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
      if (r && std::from_chars(r, r + std::strlen(r), rn).ec == std::errc() && rn > 0) row = rn - 1;
      else row = row_seen ? row + 1 : 0;
      row_seen = true;
      next_col = 0;
    } else if (l == "c") {
      in_cell = true;
      const char* r = find_attr(a, "r");
      std::uint64_t rr = 0, cc = 0;
      if (r && parse_cell_ref(r, rr, cc)) {
        cell_row = rr;
        cell_col = cc;
      } else {
        cell_row = row;
        cell_col = next_col;
      }
      next_col = cell_col + 1;
      const char* t = find_attr(a, "t");
      type = t ? t : "n";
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
      finish_cell();
    }
  }
  void text(std::string_view t) override {
    if (in_v) value.append(t);
    else if (in_is_t && !in_rph) inline_text.append(t);
  }
  void finish_cell() {
    SheetCell c;
    if (type == "s") {
      if (!has_v) return;
      std::uint64_t idx = 0;
      auto r = std::from_chars(value.data(), value.data() + value.size(), idx);
      if (r.ec != std::errc() || !shared || idx >= shared->size()) {
        error = "bad shared string index " + value;
        stop = true;
        return;
      }
      c.kind = SheetCell::Kind::string;
      c.text = (*shared)[idx];
    } else if (type == "inlineStr") {
      if (!has_is) return;
      c.kind = SheetCell::Kind::string;
      c.text = unescape_ooxml(inline_text);
    } else if (type == "str") {
      if (!has_v) return;
      c.kind = SheetCell::Kind::string;
      c.text = unescape_ooxml(value);
    } else if (type == "b") {
      if (!has_v) return;
      c.kind = SheetCell::Kind::boolean;
      c.b = value == "1" || value == "true";
    } else if (type == "e") {
      if (!has_v) return;
      c.kind = SheetCell::Kind::error;
      c.text = value;
    } else if (type == "d") {
      if (!has_v) return;
      c.kind = SheetCell::Kind::date_iso;
      c.text = value;
    } else {
      if (!has_v || value.empty()) return;
      double v = 0;
      auto r = std::from_chars(value.data(), value.data() + value.size(), v);
      if (r.ec != std::errc() || r.ptr != value.data() + value.size()) {
        error = "bad number " + value;
        stop = true;
        return;
      }
      c.kind = SheetCell::Kind::floating;
      c.f = v;
    }
    if (data.runs.size() >= kMaxKeptRuns) {
      stop = true;
      return;
    }
    add_run(data, CellRun{cell_row, cell_col, 1, 1, std::move(c)});
  }
};

std::string resolve_target(std::string_view target) {
  // Targets are relative to xl/ unless absolute within the package.
  std::string t(target);
  if (!t.empty() && t[0] == '/') return t.substr(1);
  std::string base = "xl/";
  while (t.starts_with("../")) {
    t.erase(0, 3);
    base.clear();
  }
  if (t.starts_with("./")) t.erase(0, 2);
  return base + t;
}

class XlsxWorkbook final : public Workbook {
 public:
  static std::expected<std::unique_ptr<Workbook>, std::string> open(OwnedBytes b) {
    auto wb = std::unique_ptr<XlsxWorkbook>(new XlsxWorkbook(std::move(b)));
    auto zip = open_zip(wb->bytes_.bytes);
    if (!zip) return std::unexpected(zip.error());
    wb->zip_.emplace(std::move(*zip));
    WorkbookXml w;
    if (auto e = detail::parse_zip_xml(*wb->zip_, "xl/workbook.xml", w, wb->budget_); !e.empty())
      return std::unexpected(e);
    RelsXml rels;
    if (auto e = detail::parse_zip_xml(*wb->zip_, "xl/_rels/workbook.xml.rels", rels, wb->budget_, true); !e.empty())
      return std::unexpected(e);
    std::size_t n = 1;
    for (auto& [name, id] : w.sheets) {
      std::string part;
      if (auto it = rels.targets.find(id); it != rels.targets.end()) part = resolve_target(it->second);
      else part = "xl/worksheets/sheet" + std::to_string(n) + ".xml";
      wb->names_.push_back(name);
      wb->parts_.push_back(part);
      ++n;
    }
    return std::unique_ptr<Workbook>(std::move(wb));
  }

  const std::vector<std::string>& sheet_names() const override { return names_; }

  std::expected<SheetData, std::string> read_sheet(const std::string& name) override {
    auto it = std::find(names_.begin(), names_.end(), name);
    if (it == names_.end()) return std::unexpected("no worksheet named " + name);
    if (!shared_loaded_) {
      SharedStringsXml ss;
      if (auto e = detail::parse_zip_xml(*zip_, "xl/sharedStrings.xml", ss, budget_, true); !e.empty())
        return std::unexpected(e);
      shared_ = std::move(ss.strings);
      shared_loaded_ = true;
    }
    SheetXml sh;
    sh.shared = &shared_;
    if (auto e = detail::parse_zip_xml(*zip_, parts_[static_cast<std::size_t>(it - names_.begin())], sh, budget_);
        !e.empty())
      return std::unexpected(e);
    if (!sh.error.empty()) return std::unexpected(sh.error);
    return std::move(sh.data);
  }

 private:
  explicit XlsxWorkbook(OwnedBytes b) : bytes_(std::move(b)) {
    if (!bytes_.owned.empty()) bytes_.bytes = bytes_.owned;
  }
  OwnedBytes bytes_;
  std::optional<core::zip::ZipArchive> zip_;
  detail::InflateBudget budget_{kMaxWorkbookInflatedBytes};
  std::vector<std::string> names_, parts_;
  std::vector<std::string> shared_;
  bool shared_loaded_ = false;
};

// ------------------------------------------------------------------------------------------------ ODS

constexpr std::uint64_t kMaxOdsRepeat = 1u << 20;

std::uint64_t repeat_attr(const char** a, std::string_view local) {
  const char* r = find_attr(a, local);
  if (!r) return 1;
  std::uint64_t v = 0;
  auto res = std::from_chars(r, r + std::strlen(r), v);
  if (res.ec != std::errc() || v == 0) return 1;
  return std::min(v, kMaxOdsRepeat);
}

struct ContentXml : detail::XmlHandler {
  // Names only, or the cells of one sheet (the first when `wanted` is empty... the loader always names one).
  bool names_only = true;
  std::string wanted;
  std::vector<std::string> names;
  SheetData data;
  std::string error;

  int table_depth = 0;
  bool in_wanted = false;
  std::uint64_t row = 0, col = 0;
  std::uint64_t row_repeat = 1;
  // Current cell.
  bool in_cell = false;
  std::uint64_t col_repeat = 1;
  SheetCell cell;
  bool from_text = false;  // string and error cells take their text from <text:p>
  std::string cell_text;
  int p_count = 0;
  int in_p = 0;
  int in_annotation = 0;
  // Runs of the current row, placed when the row ends (its repeat count is known at its start).
  std::vector<CellRun> row_runs;

  void start(std::string_view name, const char** a) override {
    auto l = local_name(name);
    if (l == "table" && detail::ns_of(name).find("table") != std::string_view::npos) {
      ++table_depth;
      if (table_depth == 1) {
        const char* n = find_attr(a, "name");
        names.emplace_back(n ? n : "");
        in_wanted = !names_only && names.back() == wanted && !wanted_done;
        row = 0;
      }
      return;
    }
    if (!in_wanted || table_depth != 1) return;
    if (l == "table-row") {
      row_repeat = repeat_attr(a, "number-rows-repeated");
      col = 0;
      row_runs.clear();
    } else if (l == "table-cell" || l == "covered-table-cell") {
      in_cell = true;
      col_repeat = repeat_attr(a, "number-columns-repeated");
      cell = SheetCell{};
      cell_text.clear();
      p_count = 0;
      from_text = false;
      const char* vt = find_attr(a, "value-type", "office");
      const char* cvt = find_attr(a, "value-type", "calcext");
      if (cvt && std::strcmp(cvt, "error") == 0) {
        cell.kind = SheetCell::Kind::error;
        from_text = true;
      } else if (vt) {
        std::string_view t = vt;
        if (t == "float" || t == "percentage" || t == "currency") {
          const char* v = find_attr(a, "value", "office");
          double d = 0;
          if (v && std::from_chars(v, v + std::strlen(v), d).ec == std::errc()) {
            cell.kind = SheetCell::Kind::floating;
            cell.f = d;
          }
        } else if (t == "boolean") {
          const char* v = find_attr(a, "boolean-value", "office");
          cell.kind = SheetCell::Kind::boolean;
          cell.b = v && std::strcmp(v, "true") == 0;
        } else if (t == "date") {
          const char* v = find_attr(a, "date-value", "office");
          if (v) {
            cell.kind = SheetCell::Kind::date_iso;
            cell.text = v;
          }
        } else if (t == "time") {
          const char* v = find_attr(a, "time-value", "office");
          if (v) {
            cell.kind = SheetCell::Kind::duration_iso;
            cell.text = v;
          }
        } else if (t == "string") {
          const char* v = find_attr(a, "string-value", "office");
          cell.kind = SheetCell::Kind::string;
          if (v) cell.text = v;
          else from_text = true;
        }
      }
    } else if (in_cell && l == "annotation") {
      ++in_annotation;
    } else if (in_cell && !in_annotation && l == "p") {
      if (p_count++) cell_text.push_back('\n');
      ++in_p;
    } else if (in_p && l == "s") {
      const char* c = find_attr(a, "c");
      std::uint64_t n = 1;
      if (c) std::from_chars(c, c + std::strlen(c), n);
      cell_text.append(std::min<std::uint64_t>(n, 4096), ' ');
    } else if (in_p && l == "tab") {
      cell_text.push_back('\t');
    } else if (in_p && l == "line-break") {
      cell_text.push_back('\n');
    }
  }
  bool wanted_done = false;
  void end(std::string_view name) override {
    auto l = local_name(name);
    if (l == "table" && detail::ns_of(name).find("table") != std::string_view::npos) {
      if (table_depth == 1 && in_wanted) {
        in_wanted = false;
        wanted_done = true;
      }
      --table_depth;
      return;
    }
    if (!in_wanted || table_depth != 1) return;
    if (l == "annotation") {
      --in_annotation;
    } else if (l == "p" && in_p) {
      --in_p;
    } else if ((l == "table-cell" || l == "covered-table-cell") && in_cell) {
      in_cell = false;
      if (from_text) cell.text = cell_text;
      if (cell.kind != SheetCell::Kind::empty) row_runs.push_back(CellRun{0, col, 1, col_repeat, std::move(cell)});
      col += col_repeat;
    } else if (l == "table-row") {
      // Repeated empty rows only move the position.
      for (auto& r : row_runs) {
        if (data.runs.size() >= kMaxKeptRuns) {
          stop = true;
          return;
        }
        r.row = row;
        r.rows = row_repeat;
        add_run(data, std::move(r));
      }
      row_runs.clear();
      row += row_repeat;
    }
  }
  void text(std::string_view t) override {
    if (in_p && !in_annotation) cell_text.append(t);
  }
};

class OdsWorkbook final : public Workbook {
 public:
  static std::expected<std::unique_ptr<Workbook>, std::string> open(OwnedBytes b) {
    auto wb = std::unique_ptr<OdsWorkbook>(new OdsWorkbook(std::move(b)));
    auto zip = open_zip(wb->bytes_.bytes);
    if (!zip) return std::unexpected(zip.error());
    wb->zip_.emplace(std::move(*zip));
    ContentXml c;
    if (auto e = detail::parse_zip_xml(*wb->zip_, "content.xml", c, wb->budget_); !e.empty()) return std::unexpected(e);
    wb->names_ = std::move(c.names);
    return std::unique_ptr<Workbook>(std::move(wb));
  }
  const std::vector<std::string>& sheet_names() const override { return names_; }
  std::expected<SheetData, std::string> read_sheet(const std::string& name) override {
    if (std::find(names_.begin(), names_.end(), name) == names_.end())
      return std::unexpected("no worksheet named " + name);
    ContentXml c;
    c.names_only = false;
    c.wanted = name;
    if (auto e = detail::parse_zip_xml(*zip_, "content.xml", c, budget_); !e.empty()) return std::unexpected(e);
    return std::move(c.data);
  }

 private:
  explicit OdsWorkbook(OwnedBytes b) : bytes_(std::move(b)) {
    if (!bytes_.owned.empty()) bytes_.bytes = bytes_.owned;
  }
  OwnedBytes bytes_;
  std::optional<core::zip::ZipArchive> zip_;
  detail::InflateBudget budget_{kMaxWorkbookInflatedBytes};
  std::vector<std::string> names_;
};

// ------------------------------------------------------------------------------------------------ binary helpers

// Bounds-checked little-endian reads over one record's bytes.
struct ByteView {
  std::string_view b;
  std::size_t pos = 0;
  bool ok = true;
  bool need(std::size_t n) {
    if (!ok || b.size() - pos < n || pos > b.size()) ok = false;
    return ok;
  }
  std::uint8_t u8() { return need(1) ? static_cast<std::uint8_t>(b[pos++]) : 0; }
  std::uint16_t u16() {
    if (!need(2)) return 0;
    std::uint16_t v = static_cast<std::uint8_t>(b[pos]) | (static_cast<std::uint8_t>(b[pos + 1]) << 8);
    pos += 2;
    return v;
  }
  std::uint32_t u32() {
    if (!need(4)) return 0;
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(b[pos + i]);
    pos += 4;
    return v;
  }
  double f64() {
    if (!need(8)) return 0;
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(b[pos + i]);
    pos += 8;
    double d;
    std::memcpy(&d, &v, 8);
    return d;
  }
  void skip(std::size_t n) {
    if (need(n)) pos += n;
  }
  std::size_t left() const { return ok && pos <= b.size() ? b.size() - pos : 0; }
};

// UTF-16LE code units to UTF-8; unpaired surrogates become U+FFFD.
void append_utf16(std::string& out, ByteView& v, std::size_t units) {
  for (std::size_t i = 0; i < units && v.ok; ++i) {
    char32_t c = v.u16();
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < units && v.left() >= 2) {
      std::size_t save = v.pos;
      char32_t lo = v.u16();
      if (lo >= 0xDC00 && lo < 0xE000) {
        append_utf8(out, 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00));
        ++i;
        continue;
      }
      v.pos = save;
    }
    append_utf8(out, (c >= 0xD800 && c < 0xE000) ? 0xFFFD : c);
  }
}

// Latin-1 style 8-bit characters (the compressed form of BIFF8 strings).
void append_latin1(std::string& out, ByteView& v, std::size_t n) {
  for (std::size_t i = 0; i < n && v.ok; ++i) append_utf8(out, v.u8());
}

std::string_view biff_error_name(std::uint8_t code) {
  switch (code) {
    case 0x00: return "#NULL!";
    case 0x07: return "#DIV/0!";
    case 0x0F: return "#VALUE!";
    case 0x17: return "#REF!";
    case 0x1D: return "#NAME?";
    case 0x24: return "#NUM!";
    case 0x2A: return "#N/A";
    case 0x2B: return "#GETTING_DATA";
    default: return "#ERR";
  }
}

double rk_value(std::uint32_t rk) {
  double v;
  if (rk & 2) {
    v = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
  } else {
    std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32;
    std::memcpy(&v, &bits, 8);
  }
  return (rk & 1) ? v / 100 : v;
}

SheetCell number_cell(double v) {
  SheetCell c;
  c.kind = SheetCell::Kind::floating;
  c.f = v;
  return c;
}
SheetCell bool_cell(bool b) {
  SheetCell c;
  c.kind = SheetCell::Kind::boolean;
  c.b = b;
  return c;
}
SheetCell error_cell(std::uint8_t code) {
  SheetCell c;
  c.kind = SheetCell::Kind::error;
  c.text = biff_error_name(code);
  return c;
}
SheetCell string_cell(std::string s) {
  SheetCell c;
  c.kind = SheetCell::Kind::string;
  c.text = std::move(s);
  return c;
}

// ------------------------------------------------------------------------------------------------ XLSB

// BIFF12: a record type and a size, each a little-endian base-128 number.
struct Biff12Reader {
  std::string_view b;
  std::size_t pos = 0;
  bool next(std::uint32_t& type, std::string_view& body, std::string& err) {
    if (pos >= b.size()) return false;
    auto varint = [&](int max_bytes, std::uint32_t& out) {
      out = 0;
      for (int i = 0; i < max_bytes; ++i) {
        if (pos >= b.size()) return false;
        auto c = static_cast<std::uint8_t>(b[pos++]);
        out |= static_cast<std::uint32_t>(c & 0x7F) << (7 * i);
        if (!(c & 0x80)) return true;
      }
      return true;
    };
    std::uint32_t size = 0;
    if (!varint(2, type) || !varint(4, size) || size > b.size() - pos) {
      err = "truncated record";
      return false;
    }
    body = b.substr(pos, size);
    pos += size;
    return true;
  }
};

std::string wide_string(ByteView& v) {
  std::uint32_t n = v.u32();
  std::string out;
  if (n == 0xFFFFFFFFu) return out;
  if (n > v.left() / 2) {
    v.ok = false;
    return out;
  }
  append_utf16(out, v, n);
  return out;
}

class XlsbWorkbook final : public Workbook {
 public:
  static std::expected<std::unique_ptr<Workbook>, std::string> open(OwnedBytes b) {
    auto wb = std::unique_ptr<XlsbWorkbook>(new XlsbWorkbook(std::move(b)));
    auto zip = open_zip(wb->bytes_.bytes);
    if (!zip) return std::unexpected(zip.error());
    wb->zip_.emplace(std::move(*zip));
    std::string bytes;
    if (auto e = detail::read_zip_entry(*wb->zip_, "xl/workbook.bin", wb->budget_, bytes); !e.empty())
      return std::unexpected(e);
    RelsXml rels;
    if (auto e = detail::parse_zip_xml(*wb->zip_, "xl/_rels/workbook.bin.rels", rels, wb->budget_, true); !e.empty())
      return std::unexpected(e);
    Biff12Reader r{bytes};
    std::uint32_t type;
    std::string_view body;
    std::string err;
    std::size_t n = 1;
    while (r.next(type, body, err)) {
      if (type != 0x9C) continue;  // BrtBundleSh
      ByteView v{body};
      v.skip(8);
      std::string rel = wide_string(v);
      std::string name = wide_string(v);
      if (!v.ok) return std::unexpected("bad sheet record");
      std::string part;
      if (auto it = rels.targets.find(rel); it != rels.targets.end()) part = resolve_target(it->second);
      else part = "xl/worksheets/sheet" + std::to_string(n) + ".bin";
      wb->names_.push_back(std::move(name));
      wb->parts_.push_back(std::move(part));
      ++n;
    }
    if (!err.empty()) return std::unexpected("xl/workbook.bin: " + err);
    return std::unique_ptr<Workbook>(std::move(wb));
  }

  const std::vector<std::string>& sheet_names() const override { return names_; }

  std::expected<SheetData, std::string> read_sheet(const std::string& name) override {
    auto it = std::find(names_.begin(), names_.end(), name);
    if (it == names_.end()) return std::unexpected("no worksheet named " + name);
    if (!shared_loaded_) {
      shared_loaded_ = true;
      if (detail::find_entry(*zip_, "xl/sharedStrings.bin")) {
        std::string bytes;
        if (auto e = detail::read_zip_entry(*zip_, "xl/sharedStrings.bin", budget_, bytes); !e.empty())
          return std::unexpected(e);
        Biff12Reader r{bytes};
        std::uint32_t type;
        std::string_view body;
        std::string err;
        while (r.next(type, body, err)) {
          if (type != 0x13) continue;  // BrtSSTItem
          ByteView v{body};
          v.skip(1);
          shared_.push_back(wide_string(v));
          if (!v.ok) return std::unexpected("bad shared string");
        }
        if (!err.empty()) return std::unexpected("xl/sharedStrings.bin: " + err);
      }
    }
    std::string bytes;
    if (auto e = detail::read_zip_entry(*zip_, parts_[static_cast<std::size_t>(it - names_.begin())], budget_, bytes);
        !e.empty())
      return std::unexpected(e);
    SheetData data;
    Biff12Reader r{bytes};
    std::uint32_t type;
    std::string_view body;
    std::string err;
    std::uint64_t row = 0, next_col = 0;
    while (r.next(type, body, err)) {
      if (type == 0x00) {  // BrtRowHdr
        ByteView v{body};
        row = v.u32();
        next_col = 0;
        continue;
      }
      // Full cell records (0x01-0x0B, 0x3E) carry their column; the short forms (0x0C-0x13) follow the
      // previous cell of the row.
      const bool is_short = type >= 0x0C && type <= 0x13;
      if (!is_short && (type < 0x01 || (type > 0x0B && type != 0x3E))) continue;
      ByteView v{body};
      const std::uint64_t col = is_short ? next_col : v.u32();
      next_col = col + 1;
      v.skip(4);
      if (is_short) type = type == 0x13 ? 0x3E : type - 0x0B;
      std::optional<SheetCell> cell;
      switch (type) {
        case 0x02: cell = number_cell(rk_value(v.u32())); break;
        case 0x03:
        case 0x0B: cell = error_cell(v.u8()); break;
        case 0x04:
        case 0x0A: cell = bool_cell(v.u8() != 0); break;
        case 0x05:
        case 0x09: cell = number_cell(v.f64()); break;
        case 0x06:
        case 0x08: cell = string_cell(wide_string(v)); break;
        case 0x3E: v.skip(1); cell = string_cell(wide_string(v)); break;
        case 0x07: {
          std::uint32_t i = v.u32();
          if (v.ok && i >= shared_.size()) return std::unexpected("bad shared string index " + std::to_string(i));
          if (v.ok) cell = string_cell(shared_[i]);
          break;
        }
        default: break;
      }
      if (!v.ok) return std::unexpected("truncated cell record");
      if (!cell) continue;
      if (data.runs.size() >= kMaxKeptRuns) break;
      add_run(data, CellRun{row, col, 1, 1, std::move(*cell)});
    }
    if (!err.empty()) return std::unexpected(err);
    return data;
  }

 private:
  explicit XlsbWorkbook(OwnedBytes b) : bytes_(std::move(b)) {
    if (!bytes_.owned.empty()) bytes_.bytes = bytes_.owned;
  }
  OwnedBytes bytes_;
  std::optional<core::zip::ZipArchive> zip_;
  detail::InflateBudget budget_{kMaxWorkbookInflatedBytes};
  std::vector<std::string> names_, parts_;
  std::vector<std::string> shared_;
  bool shared_loaded_ = false;
};

// ------------------------------------------------------------------------------------------------ XLS

// The Workbook stream's records with CONTINUE bodies kept apart (strings resume across them).
struct BiffRecord {
  std::uint16_t type = 0;
  std::string_view body;
  std::vector<std::string_view> continues;
};

bool read_biff_record(std::string_view s, std::size_t& pos, BiffRecord& rec) {
  if (s.size() - pos < 4 || pos > s.size()) return false;
  ByteView h{s, pos};
  rec.type = h.u16();
  std::uint16_t len = h.u16();
  if (s.size() - h.pos < len) return false;
  rec.body = s.substr(h.pos, len);
  pos = h.pos + len;
  rec.continues.clear();
  while (s.size() - pos >= 4) {
    ByteView c{s, pos};
    if (c.u16() != 0x3C) break;
    std::uint16_t cl = c.u16();
    if (s.size() - c.pos < cl) break;
    rec.continues.push_back(s.substr(c.pos, cl));
    pos = c.pos + cl;
  }
  return true;
}

// A BIFF8 string whose characters may run on into the next CONTINUE body, which then opens with a new
// flags byte. `parts` are the record body and its continues; (part, view) track the position.
struct BiffStringCursor {
  std::vector<std::string_view> parts;
  std::size_t part = 0;
  ByteView v;
  explicit BiffStringCursor(const BiffRecord& r) {
    parts.push_back(r.body);
    for (auto c : r.continues) parts.push_back(c);
    v = ByteView{parts[0]};
  }
  bool advance() {
    if (part + 1 >= parts.size()) return false;
    v = ByteView{parts[++part]};
    return true;
  }
  // The same as ByteView's reads, moving to the next part when this one is used up.
  bool ensure(std::size_t n) {
    while (v.left() == 0 && advance()) {}
    return v.left() >= n;
  }
  bool read_string(std::string& out) {
    if (!ensure(3)) return false;
    std::size_t cch = v.u16();
    std::uint8_t flags = v.u8();
    std::size_t runs = 0, ext = 0;
    if (flags & 0x08) {
      if (!ensure(2)) return false;
      runs = v.u16();
    }
    if (flags & 0x04) {
      if (!ensure(4)) return false;
      ext = v.u32();
    }
    bool wide = flags & 0x01;
    std::size_t done = 0;
    while (done < cch) {
      if (v.left() == 0) {
        if (!advance() || !v.need(1)) return false;
        wide = v.u8() & 0x01;
      }
      std::size_t avail = wide ? v.left() / 2 : v.left();
      if (avail == 0) return false;
      std::size_t take = std::min(avail, cch - done);
      if (wide) append_utf16(out, v, take);
      else append_latin1(out, v, take);
      done += take;
    }
    return skip(runs * 4 + ext);
  }
  bool skip(std::size_t n) {
    while (n > 0) {
      if (v.left() == 0 && !advance()) return false;
      std::size_t take = std::min(n, v.left());
      v.skip(take);
      n -= take;
    }
    return true;
  }
};

class XlsWorkbook final : public Workbook {
 public:
  static std::expected<std::unique_ptr<Workbook>, std::string> open(OwnedBytes b) {
    auto wb = std::unique_ptr<XlsWorkbook>(new XlsWorkbook(std::move(b)));
    const auto* p = reinterpret_cast<const std::uint8_t*>(wb->bytes_.bytes.data());
    auto cf = core::open_compound_file(std::span<const std::uint8_t>(p, wb->bytes_.bytes.size()));
    if (!cf) return std::unexpected(cf.error().message);
    // The stream may be as large as the file itself.
    auto stream = core::read_compound_stream(*cf, "Workbook", wb->bytes_.bytes.size());
    if (!stream) stream = core::read_compound_stream(*cf, "Book", wb->bytes_.bytes.size());
    if (!stream) return std::unexpected(stream.error().message);
    wb->stream_.assign(reinterpret_cast<const char*>(stream->data()), stream->size());
    std::string_view s = wb->stream_;
    std::size_t pos = 0;
    BiffRecord rec;
    bool first = true;
    while (read_biff_record(s, pos, rec)) {
      if (first) {
        first = false;
        if (rec.type != 0x809) return std::unexpected("no BOF record");
        ByteView v{rec.body};
        wb->biff8_ = v.u16() == 0x0600;
        continue;
      }
      if (rec.type == 0x0A) break;  // EOF of the globals
      if (rec.type == 0x85) {       // BOUNDSHEET
        ByteView v{rec.body};
        std::uint32_t offset = v.u32();
        std::uint16_t grbit = v.u16();
        std::uint8_t cch = v.u8();
        std::string name;
        if (wb->biff8_) {
          std::uint8_t flags = v.u8();
          if (flags & 1) append_utf16(name, v, cch);
          else append_latin1(name, v, cch);
        } else {
          append_latin1(name, v, cch);
        }
        if (!v.ok) return std::unexpected("bad sheet record");
        if ((grbit >> 8) != 0) continue;  // charts, macro sheets
        wb->names_.push_back(std::move(name));
        wb->offsets_.push_back(offset);
      } else if (rec.type == 0xFC) {  // SST
        BiffStringCursor c(rec);
        if (!c.ensure(8)) return std::unexpected("bad SST");
        c.v.u32();
        std::uint32_t unique = c.v.u32();
        for (std::uint32_t i = 0; i < unique; ++i) {
          std::string str;
          if (!c.read_string(str)) break;
          wb->sst_.push_back(std::move(str));
        }
      }
    }
    return std::unique_ptr<Workbook>(std::move(wb));
  }

  const std::vector<std::string>& sheet_names() const override { return names_; }

  std::expected<SheetData, std::string> read_sheet(const std::string& name) override {
    auto it = std::find(names_.begin(), names_.end(), name);
    if (it == names_.end()) return std::unexpected("no worksheet named " + name);
    std::size_t pos = offsets_[static_cast<std::size_t>(it - names_.begin())];
    std::string_view s = stream_;
    if (pos >= s.size()) return std::unexpected("sheet offset beyond the stream");
    SheetData data;
    BiffRecord rec;
    bool first = true;
    bool pending = false;
    std::uint64_t pending_row = 0, pending_col = 0;
    auto put = [&](std::uint64_t r, std::uint64_t c, SheetCell cell) {
      if (data.runs.size() < kMaxKeptRuns) add_run(data, CellRun{r, c, 1, 1, std::move(cell)});
    };
    while (read_biff_record(s, pos, rec)) {
      if (first) {
        first = false;
        if (rec.type != 0x809) return std::unexpected("no BOF record at the sheet offset");
        continue;
      }
      ByteView v{rec.body};
      switch (rec.type) {
        case 0x0A: return data;
        case 0x203: {  // NUMBER
          std::uint64_t r = v.u16(), c = v.u16();
          v.skip(2);
          double d = v.f64();
          if (v.ok) put(r, c, number_cell(d));
          break;
        }
        case 0x27E: {  // RK
          std::uint64_t r = v.u16(), c = v.u16();
          v.skip(2);
          std::uint32_t rk = v.u32();
          if (v.ok) put(r, c, number_cell(rk_value(rk)));
          break;
        }
        case 0xBD: {  // MULRK
          std::uint64_t r = v.u16(), c = v.u16();
          while (v.left() >= 8) {
            v.skip(2);
            put(r, c++, number_cell(rk_value(v.u32())));
          }
          break;
        }
        case 0xFD: {  // LABELSST
          std::uint64_t r = v.u16(), c = v.u16();
          v.skip(2);
          std::uint32_t i = v.u32();
          if (!v.ok) break;
          if (i >= sst_.size()) return std::unexpected("bad shared string index " + std::to_string(i));
          put(r, c, string_cell(sst_[i]));
          break;
        }
        case 0x204:    // LABEL
        case 0xD6: {   // RSTRING
          std::uint64_t r = v.u16(), c = v.u16();
          v.skip(2);
          std::string str;
          std::size_t cch = v.u16();
          if (biff8_) {
            std::uint8_t flags = v.u8();
            if (flags & 1) append_utf16(str, v, cch);
            else append_latin1(str, v, cch);
          } else {
            append_latin1(str, v, cch);
          }
          if (v.ok) put(r, c, string_cell(std::move(str)));
          break;
        }
        case 0x205: {  // BOOLERR
          std::uint64_t r = v.u16(), c = v.u16();
          v.skip(2);
          std::uint8_t val = v.u8(), is_err = v.u8();
          if (v.ok) put(r, c, is_err ? error_cell(val) : bool_cell(val != 0));
          break;
        }
        case 0x06: {  // FORMULA: its cached result
          std::uint64_t r = v.u16(), c = v.u16();
          v.skip(2);
          if (v.left() < 8) break;
          std::string_view res = rec.body.substr(v.pos, 8);
          auto byte = [&](int i) { return static_cast<std::uint8_t>(res[i]); };
          if (byte(6) == 0xFF && byte(7) == 0xFF) {
            switch (byte(0)) {
              case 0:
                pending = true;
                pending_row = r;
                pending_col = c;
                break;
              case 1: put(r, c, bool_cell(byte(2) != 0)); break;
              case 2: put(r, c, error_cell(byte(2))); break;
              default: break;  // an empty string result
            }
          } else {
            put(r, c, number_cell(v.f64()));
          }
          break;
        }
        case 0x207: {  // STRING, the text result of the formula before it
          if (!pending) break;
          BiffStringCursor cur(rec);
          std::string str;
          if (biff8_) {
            if (!cur.read_string(str)) return std::unexpected("bad formula string");
          } else {
            std::size_t cch = v.u16();
            append_latin1(str, v, cch);
          }
          put(pending_row, pending_col, string_cell(std::move(str)));
          pending = false;
          break;
        }
        default: break;
      }
    }
    return data;
  }

 private:
  explicit XlsWorkbook(OwnedBytes b) : bytes_(std::move(b)) {
    if (!bytes_.owned.empty()) bytes_.bytes = bytes_.owned;
  }
  OwnedBytes bytes_;
  std::string stream_;
  bool biff8_ = true;
  std::vector<std::string> names_;
  std::vector<std::uint32_t> offsets_;
  std::vector<std::string> sst_;
};

std::expected<std::string, std::string> read_whole(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  std::string out;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return std::unexpected(std::string(std::strerror(e)));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    // The loader checked the size; a file that grew since is cut off at the limit plus one.
    if (out.size() > 134'217'729) break;
  }
  ::close(fd);
  return out;
}

}  // namespace

std::expected<std::unique_ptr<Workbook>, std::string> open_xlsx_bytes(std::string_view bytes) {
  return XlsxWorkbook::open(OwnedBytes{{}, bytes});
}
std::expected<std::unique_ptr<Workbook>, std::string> open_ods_bytes(std::string_view bytes) {
  return OdsWorkbook::open(OwnedBytes{{}, bytes});
}
std::expected<std::unique_ptr<Workbook>, std::string> open_xlsb_bytes(std::string_view bytes) {
  return XlsbWorkbook::open(OwnedBytes{{}, bytes});
}
std::expected<std::unique_ptr<Workbook>, std::string> open_xls_bytes(std::string_view bytes) {
  return XlsWorkbook::open(OwnedBytes{{}, bytes});
}

std::expected<std::unique_ptr<Workbook>, std::string> open_workbook(const std::filesystem::path& path,
                                                                    std::string_view ext) {
  auto bytes = read_whole(path);
  if (!bytes) return std::unexpected(bytes.error());
  if (bytes->empty()) return std::unexpected("the file is empty");
  OwnedBytes b{std::move(*bytes), {}};
  if (ext == "ods") return OdsWorkbook::open(std::move(b));
  if (ext == "xlsx" || ext == "xlsm") return XlsxWorkbook::open(std::move(b));
  if (ext == "xlsb") return XlsbWorkbook::open(std::move(b));
  if (ext == "xls") return XlsWorkbook::open(std::move(b));
  return std::unexpected("unsupported workbook format ." + std::string(ext));
}

}  // namespace paravonix::table
