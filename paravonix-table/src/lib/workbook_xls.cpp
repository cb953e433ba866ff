// The XLS reader: the BIFF5/BIFF8 Workbook stream of a compound file, its sheet list and shared strings
// from the globals and one sheet's records from its offset.
#include <algorithm>
#include <span>
#include <vector>

#include "lib/workbook_binary.hpp"
#include "lib/workbook_dates.hpp"
#include "paravonix/core/ole2.hpp"

namespace paravonix::table::detail {
namespace {

// The Workbook stream's records with CONTINUE bodies kept apart (strings resume across them).
struct BiffRecord {
  std::uint16_t type = 0;
  // `body` and `continues` are views into the stream given to read_biff_record, not copies, so a
  // record must not outlive that string.
  std::string_view body;
  std::vector<std::string_view> continues;
};

// Reads the record at `pos` together with the CONTINUE records (type 0x3C) right behind it, and
// leaves `pos` at the next record of another type. A record is a two-byte type, a two-byte length
// and the body, so a 12-byte body without continues moves `pos` by 16. With fewer than four bytes
// left, or a body that runs past the end, it answers false and `pos` stays put; callers take that
// as the end of the stream.
bool read_biff_record(std::string_view s, std::size_t& pos, BiffRecord& rec) {
  // With `pos` past the end the subtraction wraps to a huge number and gets by the first test, so
  // the second one is needed before anything is read.
  if (s.size() - pos < 4 || pos > s.size()) return false;
  ByteView h{s, pos};
  rec.type = h.u16();
  std::uint16_t len = h.u16();
  if (s.size() - h.pos < len) return false;
  rec.body = s.substr(h.pos, len);
  pos = h.pos + len;
  // Callers pass the same record in a loop, so the continues of the previous one have to go.
  rec.continues.clear();
  while (s.size() - pos >= 4) {
    ByteView c{s, pos};
    if (c.u16() != 0x3C) break;
    std::uint16_t cl = c.u16();
    // A cut-off CONTINUE does not spoil the record before it: `pos` stays on its header and the
    // next call answers false there.
    if (s.size() - c.pos < cl) break;
    rec.continues.push_back(s.substr(c.pos, cl));
    pos = c.pos + cl;
  }
  return true;
}

// A BIFF8 string whose characters may run on into the next CONTINUE body, which then opens with a new
// flags byte. `parts` are the record body and its continues; (part, view) track the position.
struct BiffStringCursor {
  // Holds at least the record body, even an empty one, so parts[0] exists and `part` stays a valid
  // index.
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
    // A loop, because a CONTINUE body may itself be empty. It moves on from a fully used part
    // only, so the `n` bytes must lie together in one part.
    while (v.left() == 0 && advance()) {}
    return v.left() >= n;
  }
  // Appends one string to `out`: character count, flags, an optional run count (0x08) and extra
  // size (0x04), the characters, then the runs and extra data. For 10 one-byte characters with 6
  // bytes left in the part, it takes 6, moves to the next part, reads the flags there and, if they
  // say wide, takes the other 4 from 8 bytes.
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
        // The new flags byte may switch between one-byte and two-byte characters in the middle of
        // a string, so `wide` is set again at each break.
        if (!advance() || !v.need(1)) return false;
        wide = v.u8() & 0x01;
      }
      // Counted in characters, not bytes: 7 bytes of wide text hold 3. A lone leftover byte gives
      // 0 and is refused, as the loop could otherwise make no progress.
      std::size_t avail = wide ? v.left() / 2 : v.left();
      if (avail == 0) return false;
      std::size_t take = std::min(avail, cch - done);
      if (wide) append_utf16(out, v, take);
      else append_latin1(out, v, take);
      done += take;
    }
    // Formatting runs take 4 bytes each. They carry no text but must be passed, or the next shared
    // string would be read from inside them: 2 runs and 10 extra bytes make 18.
    return skip(runs * 4 + ext);
  }
  // Crosses into the next part without reading a flags byte, since that byte comes only where
  // characters are broken.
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

// `open` walks the globals once and keeps what the sheets share: names, stream offsets, styles and
// shared strings. Reading a sheet then starts at its offset in `stream_` and needs no other sheet
// to have been read.
class XlsBook final : public Book {
 public:
  static OpenResult open(OwnedBytes b) {
    auto wb = std::unique_ptr<XlsBook>(new XlsBook(std::move(b)));
    const std::string_view file = wb->bytes();
    const auto* p = reinterpret_cast<const std::uint8_t*>(file.data());
    auto cf = core::open_compound_file(std::span<const std::uint8_t>(p, file.size()));
    if (!cf) return std::unexpected(cf.error().message);
    // The stream may be as large as the file itself.
    auto stream = core::read_compound_stream(*cf, "Workbook", file.size());
    // BIFF5 books name the stream "Book", BIFF8 books "Workbook".
    if (!stream) stream = core::read_compound_stream(*cf, "Book", file.size());
    if (!stream) return std::unexpected(stream.error().message);
    // The records below are views into this member, so it must stay unchanged while they are in
    // use.
    wb->stream_.assign(reinterpret_cast<const char*>(stream->data()), stream->size());
    std::string_view s = wb->stream_;
    std::size_t pos = 0;
    BiffRecord rec;
    bool first = true;
    std::unordered_map<std::uint32_t, std::string> codes;
    std::vector<std::uint32_t> formats;
    while (read_biff_record(s, pos, rec)) {
      if (first) {
        first = false;
        // BIFF5 and BIFF8 share this BOF type; the BOF records of older formats have other type
        // numbers and end here.
        if (rec.type != 0x809) return std::unexpected("no BOF record");
        ByteView v{rec.body};
        // Decides how strings are read in the whole book: with a flags byte and perhaps UTF-16, or
        // as plain one-byte characters. It must be set before the first sheet name.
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
        // The high byte is the sheet type and the low byte its visibility, so a hidden worksheet
        // (0x0001) is kept and a chart (0x0200) is passed over.
        if ((grbit >> 8) != 0) continue;  // charts, macro sheets
        // Names and offsets grow together: read_sheet_at gets a position in `names_` and uses it
        // in `offsets_`.
        wb->names_.push_back(std::move(name));
        wb->offsets_.push_back(offset);
      } else if (rec.type == 0x22) {  // DATEMODE
        ByteView v{rec.body};
        wb->styles_.date1904 = v.u16() == 1;
      } else if (rec.type == 0x41E) {  // FORMAT
        ByteView v{rec.body};
        std::uint32_t id = v.u16();
        std::string code;
        if (wb->biff8_) {
          BiffStringCursor c(rec);
          // The cursor starts again at the head of the body, so it has to pass the format id that
          // `v` has already read.
          c.v.skip(2);
          if (!c.read_string(code)) return std::unexpected("bad FORMAT record");
        } else {
          std::uint8_t cch = v.u8();
          append_latin1(code, v, cch);
          if (!v.ok) return std::unexpected("bad FORMAT record");
        }
        codes[id] = std::move(code);
      } else if (rec.type == 0xE0) {  // XF: every style, a cell's ixfe counts them all
        ByteView v{rec.body};
        v.skip(2);
        std::uint32_t id = v.u16();
        if (!v.ok) return std::unexpected("bad XF record");
        // Kept in record order, because a cell names its style by position; leaving one out would
        // shift the styles after it.
        formats.push_back(id);
      } else if (rec.type == 0xFC) {  // SST
        BiffStringCursor c(rec);
        // Two four-byte counts open the table: the uses of strings in the book, not needed here,
        // and the distinct strings.
        if (!c.ensure(8)) return std::unexpected("bad SST");
        c.v.u32();
        std::uint32_t unique = c.v.u32();
        // The count comes from the file, so nothing is reserved by it, and the first string that
        // cannot be read ends the loop. The strings before it stay usable; a cell that points past
        // them is reported when its sheet is read.
        for (std::uint32_t i = 0; i < unique; ++i) {
          std::string str;
          if (!c.read_string(str)) break;
          wb->sst_.push_back(std::move(str));
        }
      }
    }
    // Done after the walk, so a FORMAT record may stand before or after the XF records that use
    // it. A code from the file wins over the built-in meaning of the same id.
    for (std::uint32_t id : formats) {
      auto it = codes.find(id);
      wb->styles_.xf.push_back(it != codes.end() ? format_code_kind(it->second) : builtin_format_kind(id));
    }
    return std::unique_ptr<Workbook>(std::move(wb));
  }

 private:
  using Book::Book;

  // Walks the records from the sheet's BOF to its EOF and hands each value found to the builder. A
  // short NUMBER, RK, LABEL or BOOLERR record is left out, while a shared string index out of
  // range fails the whole sheet.
  SheetResult read_sheet_at(std::size_t index) override {
    std::size_t pos = offsets_[index];
    std::string_view s = stream_;
    if (pos >= s.size()) return std::unexpected("sheet offset beyond the stream");
    SheetBuilder sheet;
    BiffRecord rec;
    bool first = true;
    // Set between a FORMULA whose result is text and the STRING record that holds the text. Other
    // records may come between the two and leave it alone.
    bool pending = false;
    std::uint64_t pending_row = 0, pending_col = 0;
    // Reading stops at the first cell the builder refuses: the range has passed a limit of the loader.
    bool full = false;
    // `full` is tested first, so a MULRK loop still running after a refusal does not call the
    // builder again.
    auto put = [&](std::uint64_t r, std::uint64_t c, SheetCell cell) { full = full || !sheet.add(r, c, std::move(cell)); };
    while (!full && read_biff_record(s, pos, rec)) {
      if (first) {
        first = false;
        if (rec.type != 0x809) return std::unexpected("no BOF record at the sheet offset");
        continue;
      }
      ByteView v{rec.body};
      switch (rec.type) {
        case 0x0A: return sheet.take();
        case 0x203: {  // NUMBER
          std::uint64_t r = v.u16(), c = v.u16(), xf = v.u16();
          double d = v.f64();
          if (v.ok) put(r, c, styles_.number(d, xf));
          break;
        }
        case 0x27E: {  // RK
          std::uint64_t r = v.u16(), c = v.u16(), xf = v.u16();
          std::uint32_t rk = v.u32();
          if (v.ok) put(r, c, styles_.number(rk_value(rk), xf));
          break;
        }
        case 0xBD: {  // MULRK
          std::uint64_t r = v.u16(), c = v.u16();
          // An entry is 6 bytes, and the last column number (2 bytes) closes the record, so 8 must
          // be left for a real entry. Three cells leave 20 bytes after the row and column, then
          // 14, 8 and 2, where the loop ends.
          while (v.left() >= 8) {
            std::uint64_t xf = v.u16();
            put(r, c++, styles_.number(rk_value(v.u32()), xf));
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
          std::uint64_t r = v.u16(), c = v.u16(), xf = v.u16();
          if (v.left() < 8) break;
          // Looks at the result without moving `v`, so the number branch below can read the same
          // eight bytes as a double.
          std::string_view res = rec.body.substr(v.pos, 8);
          auto byte = [&](int i) { return static_cast<std::uint8_t>(res[i]); };
          // Two 0xFF bytes at the top mark a result that is not a number. Byte 0 then gives its
          // kind, and byte 2 the boolean or error code.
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
            put(r, c, styles_.number(v.f64(), xf));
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
          // A STRING record has no position of its own; the cell belongs where the formula stood.
          put(pending_row, pending_col, string_cell(std::move(str)));
          pending = false;
          break;
        }
        default: break;
      }
    }
    // Reached when the builder refused a cell or the stream ended without an EOF record. The cells
    // so far are returned, and `cut_short` in the data tells the first case.
    return sheet.take();
  }

  std::string stream_;
  bool biff8_ = true;
  BookStyles styles_;
  std::vector<std::uint32_t> offsets_;
  std::vector<std::string> sst_;
};

}  // namespace

OpenResult open_xls(OwnedBytes b) { return XlsBook::open(std::move(b)); }

}  // namespace paravonix::table::detail
