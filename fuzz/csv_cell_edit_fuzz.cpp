// Cell edits saved back into a delimited text file from outside: all edits or none (a refused save leaves every
// byte), and a save that succeeds reads back with each edited cell holding its new value. Values are made of
// delimiters, quotes, blanks and non-ASCII text as the page may send them (always UTF-8). Input: a byte of shape
// (extension, header, delimiter option), a byte of value flags, the file as a length-prefixed part, then edits of
// (row, column, length, value tokens).
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "paravonix/core/encoding.hpp"
#include "paravonix/table/table_edit.hpp"
#include "paravonix/table/table_text.hpp"
#include "scratch_dir.hpp"

namespace pt = paravonix::table;
namespace pc = paravonix::core;
using paravonix::fuzz::fail;

namespace {

std::string slurp(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

struct Table {
  std::string encoding;
  std::vector<std::vector<std::string>> records;
};

std::optional<Table> read_back(const std::string& bytes, char delim) {
  pc::DecodedText d = pc::decode_text(bytes, std::nullopt);
  Table t{d.encoding, {}};
  pt::CsvReader reader(d.content, delim);
  std::vector<std::string> rec;
  while (reader.next(rec)) t.records.push_back(std::move(rec));
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  paravonix::fuzz::Input in{data, size};
  const std::uint8_t shape = in.take_byte(), flags = in.take_byte();
  const std::string original(in.take_part());
  static const char* const exts[] = {"t.csv", "t.tsv", "t.txt", "t.CSV"};
  const auto path = paravonix::fuzz::scratch_file(exts[shape & 3], original.data(), original.size());
  const bool has_header = shape & 4;
  static const char* const delims[] = {nullptr, ",", ";", "\t", "|", "tab", "::", nullptr};
  const std::optional<std::string> delimiter =
      delims[(shape >> 3) & 7] ? std::optional<std::string>(delims[(shape >> 3) & 7]) : std::nullopt;

  static const char* const tokens[] = {"a", "B", ",", ";", "\t", "\"", "'", " ", "1", "é", "中", "|", "=", "\n", "\r\n", ""};
  std::vector<pt::TableCellEdit> edits;
  while (in.size >= 3) {
    pt::TableCellEdit e;
    e.rowNo = in.take_byte() % 12;
    e.column = in.take_byte() % 9;
    std::size_t n = in.take_byte() % 8;
    while (n-- && in.size) {
      const std::uint8_t t = in.take_byte() % 16;
      // Line breaks inside a value only when the flags ask for them.
      if (t >= 13 && !(flags & 1)) continue;
      e.value += tokens[t];
    }
    edits.push_back(std::move(e));
  }

  auto saved = pt::save_table_cell_edits(path.string(), delimiter, has_header, edits);
  const std::string now = slurp(path);
  if (!saved) {
    if (now != original) fail("a refused cell save changed the file");
    return 0;
  }
  if (*saved == 0) {
    if (now != original) fail("a save that changed no cell rewrote the file");
    return 0;
  }
  // The values as the edits leave them, each cell's last edit winning.
  pc::DecodedText before = pc::decode_text(original, std::nullopt);
  auto delim = pt::resolve_csv_delimiter(before.content, delimiter);
  if (!delim) fail("a saved file had no delimiter");
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> want;
  for (const auto& e : edits) want[{e.rowNo - 1 + (has_header ? 1 : 0), e.column}] = e.value;
  auto back = read_back(now, *delim);
  // A legacy encoding is guessed again at the next read and may be guessed otherwise: compare only when it holds.
  if (!back || back->encoding != before.encoding) return 0;
  // Known and reported: text that begins with U+FEFF or U+FFFE, written after a UTF-16 mark, reads back as a second
  // mark that takes over the decoding (the input kept in the corpus as "utf16-mark-after-mark"). Not compared here.
  if (before.content.starts_with("\xEF\xBB\xBF") || before.content.starts_with("\xEF\xBF\xBE")) return 0;
  for (const auto& [cell, value] : want) {
    // Line breaks inside a value are not compared here: how they are written is the save's own choice.
    if (value.find('\n') != std::string::npos) continue;
    const auto& [row, col] = cell;
    const std::string got = row < back->records.size() && col < back->records[row].size() ? back->records[row][col] : "";
    if (got != value) fail("an edited cell does not read back with its new value");
  }
  return 0;
}
