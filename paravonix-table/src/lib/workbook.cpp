#include "paravonix/table/workbook.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <unordered_map>

#include "lib/xml_stream.hpp"
#include "paravonix/core/zip.hpp"

namespace paravonix::table {
namespace {

using detail::find_attr;
using detail::local_name;

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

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

std::expected<std::unique_ptr<Workbook>, std::string> open_workbook(const std::filesystem::path& path,
                                                                    std::string_view ext) {
  auto bytes = read_whole(path);
  if (!bytes) return std::unexpected(bytes.error());
  if (bytes->empty()) return std::unexpected("the file is empty");
  OwnedBytes b{std::move(*bytes), {}};
  if (ext == "ods") return OdsWorkbook::open(std::move(b));
  if (ext == "xlsx" || ext == "xlsm") return XlsxWorkbook::open(std::move(b));
  return std::unexpected("unsupported workbook format ." + std::string(ext));
}

}  // namespace paravonix::table
