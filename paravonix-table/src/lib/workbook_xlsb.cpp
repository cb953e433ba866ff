// The XLSB reader: BIFF12 records of xl/workbook.bin, the shared strings and one sheet part.
#include <optional>

#include "lib/workbook_binary.hpp"
#include "lib/workbook_dates.hpp"

namespace paravonix::table::detail {
namespace {

// BIFF12: a record type and a size, each a little-endian base-128 number.
struct Biff12Reader {
  // The part's bytes are only viewed, so the string behind them must outlive the reader and the
  // bodies it gives out.
  std::string_view b;
  std::size_t pos = 0;
  // False means either the end or a fault: `err` stays empty at a proper end and is set on a
  // truncated record, so callers check it after their loop.
  bool next(std::uint32_t& type, std::string_view& body, std::string& err) {
    if (pos >= b.size()) return false;
    // Seven bits per byte, lowest first, with the high bit saying that more follow. The bytes 9C
    // 01 give 0x1C + (1 << 7) = 0x9C, the sheet record. The number ends at `max_bytes` even if
    // that bit is still set, which keeps a type within 14 bits and a size within 28.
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
    // The type must be read before the size. `pos` is at most b.size() here, so the subtraction
    // cannot wrap.
    if (!varint(2, type) || !varint(4, size) || size > b.size() - pos) {
      err = "truncated record";
      return false;
    }
    body = b.substr(pos, size);
    pos += size;
    return true;
  }
};

// Each record of type `wanted` to `f`, which answers "" to go on or the error that ends the walk.
template <class F>
std::string each_record(std::string_view bytes, std::uint32_t wanted, std::string_view part, F&& f) {
  Biff12Reader r{bytes};
  std::uint32_t type;
  std::string_view body;
  std::string err;
  while (r.next(type, body, err)) {
    if (type != wanted) continue;
    // An error from `f` goes back as it is; the part name is put before the reader's own errors
    // only.
    if (auto e = f(body); !e.empty()) return e;
  }
  return err.empty() ? err : std::string(part) + ": " + err;
}

// A four-byte character count, then UTF-16 text. Failure shows in `v.ok`, not in the result, so
// callers test it after their last read.
std::string wide_string(ByteView& v) {
  std::uint32_t n = v.u32();
  std::string out;
  // This count marks an absent string, which reads as empty and is no fault.
  if (n == 0xFFFFFFFFu) return out;
  // Checked before anything is appended, so a false count cannot ask for more than the body holds:
  // 5 characters with 9 bytes left fail, as 9 / 2 is 4.
  if (n > v.left() / 2) {
    v.ok = false;
    return out;
  }
  append_utf16(out, v, n);
  return out;
}

// `open` reads the sheet list, the date system and the styles; shared strings and sheet parts are
// left to the two overrides below. The styles have to be complete before a sheet is read, since
// number cells are classed through them.
class XlsbBook final : public OoxmlBook {
 public:
  static OpenResult open(OwnedBytes b) {
    auto wb = std::unique_ptr<XlsbBook>(new XlsbBook(std::move(b)));
    if (auto e = wb->open_archive(); !e.empty()) return std::unexpected(e);
    std::string bytes;
    if (auto e = read_zip_entry(*wb->zip_, "xl/workbook.bin", wb->budget_, bytes); !e.empty())
      return std::unexpected(e);
    // Needed before the sheet list is walked, because add_sheet looks up a sheet's part by its
    // relationship id.
    RelsXml rels;
    if (auto e = parse_zip_xml(*wb->zip_, "xl/_rels/workbook.bin.rels", rels, wb->budget_, true); !e.empty())
      return std::unexpected(e);
    auto e = each_record(bytes, 0x9C, "xl/workbook.bin", [&](std::string_view body) {  // BrtBundleSh
      ByteView v{body};
      // Passes the visibility state and the sheet id, four bytes each. Hidden sheets are thus
      // listed like the others.
      v.skip(8);
      std::string rel = wide_string(v);
      std::string name = wide_string(v);
      if (!v.ok) return std::string("bad sheet record");
      wb->add_sheet(std::move(name), rel, rels, "bin");
      return std::string();
    });
    if (!e.empty()) return std::unexpected(e);
    e = each_record(bytes, 0x99, "xl/workbook.bin", [&](std::string_view body) {  // BrtWbProp
      ByteView v{body};
      // Bit 0 of the flags selects the 1904 date system. Setting it after the sheets were added
      // does no harm, as no cell has been read yet.
      wb->styles_.date1904 = v.u32() & 1;
      return std::string();
    });
    if (!e.empty()) return std::unexpected(e);
    if (auto se = wb->load_styles(); !se.empty()) return std::unexpected(se);
    return std::unique_ptr<Workbook>(std::move(wb));
  }

 private:
  using OoxmlBook::OoxmlBook;

  // The number format of each cell style: BrtFmt codes, and the BrtXF records between BrtBeginCellXFs and
  // BrtEndCellXFs (those before them are the named styles').
  std::string load_styles() {
    // A book without this part is no error; the style list just stays empty.
    if (!find_entry(*zip_, "xl/styles.bin")) return {};
    std::string bytes;
    if (auto e = read_zip_entry(*zip_, "xl/styles.bin", budget_, bytes); !e.empty()) return e;
    std::unordered_map<std::uint32_t, std::string> codes;
    std::vector<std::uint32_t> formats;
    Biff12Reader r{bytes};
    std::uint32_t type;
    std::string_view body;
    std::string err;
    bool in_cell_xfs = false;
    while (r.next(type, body, err)) {
      ByteView v{body};
      if (type == 0x2C) {  // BrtFmt
        std::uint32_t id = v.u16();
        std::string code = wide_string(v);
        if (!v.ok) return "xl/styles.bin: bad number format record";
        codes[id] = std::move(code);
      } else if (type == 0x269) {
        in_cell_xfs = true;
      } else if (type == 0x26A) {
        in_cell_xfs = false;
      } else if (type == 0x2F && in_cell_xfs) {  // BrtXF
        v.skip(2);
        std::uint32_t id = v.u16();
        if (!v.ok) return "xl/styles.bin: bad cell style record";
        // The position in this list is what a cell's style number counts, so the order must be
        // kept and the named styles left out.
        formats.push_back(id);
      }
    }
    if (!err.empty()) return "xl/styles.bin: " + err;
    // As formats are resolved after the walk, the order of code and style records does not matter.
    // A code in the file goes before the built-in one.
    for (std::uint32_t id : formats) {
      auto it = codes.find(id);
      styles_.xf.push_back(it != codes.end() ? format_code_kind(it->second) : builtin_format_kind(id));
    }
    return {};
  }

  // Marked read before reading: a sheet asked for after a fault goes on with the strings read so far.
  std::string load_shared_strings() override {
    shared_loaded_ = true;
    // Without the part there are no strings, so a cell that refers to one fails in read_part with
    // a bad index.
    if (!find_entry(*zip_, "xl/sharedStrings.bin")) return {};
    std::string bytes;
    if (auto e = read_zip_entry(*zip_, "xl/sharedStrings.bin", budget_, bytes); !e.empty()) return e;
    return each_record(bytes, 0x13, "xl/sharedStrings.bin", [&](std::string_view body) {  // BrtSSTItem
      ByteView v{body};
      // Passes the flags byte. Formatting runs and phonetic data that may follow the text are not
      // read.
      v.skip(1);
      shared_.push_back(wide_string(v));
      return v.ok ? std::string() : std::string("bad shared string");
    });
  }

  // Walks the sheet's records, keeping the current row and the column the next short cell would
  // take. A damaged record fails the sheet, while a cell the builder refuses ends the walk with
  // the cells kept so far.
  SheetResult read_part(const std::string& part) override {
    std::string bytes;
    if (auto e = read_zip_entry(*zip_, part, budget_, bytes); !e.empty()) return std::unexpected(e);
    SheetBuilder sheet;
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
      // Advanced for blank cells too, so a short cell after a blank one lands in the right column.
      next_col = col + 1;
      // The mask keeps the low 24 bits: 0x01000005 is style 5.
      const std::uint32_t style = v.u32() & 0xFFFFFF;  // iStyleRef, under the flags byte
      // Brings a short form to the number of its full form, so one switch serves both: 0x0C
      // becomes 0x01, 0x12 becomes 0x07, and 0x13, the rich string, becomes 0x3E.
      if (is_short) type = type == 0x13 ? 0x3E : type - 0x0B;
      std::optional<SheetCell> cell;
      switch (type) {
        case 0x02: cell = styles_.number(rk_value(v.u32()), style); break;
        case 0x03:
        // Types 0x08 to 0x0B are formula cells. The cached result comes first in the body, so it
        // is read like a plain value and the formula behind it is ignored.
        case 0x0B: cell = error_cell(v.u8()); break;
        case 0x04:
        case 0x0A: cell = bool_cell(v.u8() != 0); break;
        case 0x05:
        case 0x09: {
          const double d = v.f64();
          cell = styles_.number(d, style);
          break;
        }
        case 0x06:
        case 0x08: cell = string_cell(wide_string(v)); break;
        case 0x3E: v.skip(1); cell = string_cell(wide_string(v)); break;
        case 0x07: {
          std::uint32_t i = v.u32();
          // `v.ok` is tested first, so a cut-off record is reported below as truncated and not as
          // a bad index.
          if (v.ok && i >= shared_.size()) return std::unexpected("bad shared string index " + std::to_string(i));
          if (v.ok) cell = string_cell(shared_[i]);
          break;
        }
        default: break;
      }
      if (!v.ok) return std::unexpected("truncated cell record");
      // A blank cell has a style but no value and adds nothing to the used range.
      if (!cell) continue;
      if (!sheet.add(row, col, std::move(*cell))) break;
    }
    if (!err.empty()) return std::unexpected(err);
    return sheet.take();
  }

  BookStyles styles_;
};

}  // namespace

OpenResult open_xlsb(OwnedBytes b) { return XlsbBook::open(std::move(b)); }

}  // namespace paravonix::table::detail
