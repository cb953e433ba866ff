// The XLSB reader: BIFF12 records of xl/workbook.bin, the shared strings and one sheet part.
#include <optional>

#include "lib/workbook_binary.hpp"

namespace paravonix::table::detail {
namespace {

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

// Each record of type `wanted` to `f`, which answers "" to go on or the error that ends the walk.
template <class F>
std::string each_record(std::string_view bytes, std::uint32_t wanted, std::string_view part, F&& f) {
  Biff12Reader r{bytes};
  std::uint32_t type;
  std::string_view body;
  std::string err;
  while (r.next(type, body, err)) {
    if (type != wanted) continue;
    if (auto e = f(body); !e.empty()) return e;
  }
  return err.empty() ? err : std::string(part) + ": " + err;
}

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

class XlsbBook final : public OoxmlBook {
 public:
  static OpenResult open(OwnedBytes b) {
    auto wb = std::unique_ptr<XlsbBook>(new XlsbBook(std::move(b)));
    if (auto e = wb->open_archive(); !e.empty()) return std::unexpected(e);
    std::string bytes;
    if (auto e = read_zip_entry(*wb->zip_, "xl/workbook.bin", wb->budget_, bytes); !e.empty())
      return std::unexpected(e);
    RelsXml rels;
    if (auto e = parse_zip_xml(*wb->zip_, "xl/_rels/workbook.bin.rels", rels, wb->budget_, true); !e.empty())
      return std::unexpected(e);
    auto e = each_record(bytes, 0x9C, "xl/workbook.bin", [&](std::string_view body) {  // BrtBundleSh
      ByteView v{body};
      v.skip(8);
      std::string rel = wide_string(v);
      std::string name = wide_string(v);
      if (!v.ok) return std::string("bad sheet record");
      wb->add_sheet(std::move(name), rel, rels, "bin");
      return std::string();
    });
    if (!e.empty()) return std::unexpected(e);
    return std::unique_ptr<Workbook>(std::move(wb));
  }

 private:
  using OoxmlBook::OoxmlBook;

  // Marked read before reading: a sheet asked for after a fault goes on with the strings read so far.
  std::string load_shared_strings() override {
    shared_loaded_ = true;
    if (!find_entry(*zip_, "xl/sharedStrings.bin")) return {};
    std::string bytes;
    if (auto e = read_zip_entry(*zip_, "xl/sharedStrings.bin", budget_, bytes); !e.empty()) return e;
    return each_record(bytes, 0x13, "xl/sharedStrings.bin", [&](std::string_view body) {  // BrtSSTItem
      ByteView v{body};
      v.skip(1);
      shared_.push_back(wide_string(v));
      return v.ok ? std::string() : std::string("bad shared string");
    });
  }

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
      if (!sheet.add(row, col, std::move(*cell))) break;
    }
    if (!err.empty()) return std::unexpected(err);
    return sheet.take();
  }
};

}  // namespace

OpenResult open_xlsb(OwnedBytes b) { return XlsbBook::open(std::move(b)); }

}  // namespace paravonix::table::detail
