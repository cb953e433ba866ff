// Cell edits saved to a delimited text file: flags byte, the file's length in two bytes (little-endian),
// the file, then NUL-separated edits of a row byte, a column byte and the value. A failed save leaves the file as it was; a save that reports success
// reads back with exactly the edited cells changed.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "paravonix/core/encoding.hpp"
#include "paravonix/table/table_edit.hpp"
#include "paravonix/table/table_text.hpp"
#include "scratch_dir.hpp"

namespace {

std::string slurp(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Decodes the bytes and splits them into cells. The expected and the saved content both pass
// through here, so the final check compares cell values, not the way they are quoted.
std::vector<std::vector<std::string>> records(std::string_view bytes, char d) {
  const auto text = paravonix::core::decode_text(bytes, std::nullopt);
  std::vector<std::vector<std::string>> out;
  paravonix::table::CsvReader reader(text.content, d);
  std::vector<std::string> rec;
  while (reader.next(rec)) out.push_back(rec);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using paravonix::fuzz::fail;
  paravonix::fuzz::Input in{data, size};
  const std::uint8_t flags = in.take_byte();
  const std::size_t len = in.take_byte() | (static_cast<std::size_t>(in.take_byte()) << 8);
  const std::string_view rest = in.text();
  // Clamped to what is left: a stated length of 10 with 6 bytes remaining makes all 6 the file and
  // leaves no edits.
  const std::string_view file = rest.substr(0, std::min(len, rest.size()));
  std::vector<paravonix::table::TableCellEdit> edits;
  if (file.size() < rest.size()) {
    std::string_view e = rest.substr(file.size());
    while (!e.empty() && edits.size() < 8) {
      std::size_t end = e.find('\0');
      std::string_view one = e.substr(0, end);
      paravonix::table::TableCellEdit edit;
      // An edit cut short falls back to row 1, column 0 and an empty value. NUL ends an edit, so
      // neither the row byte nor the value can hold one.
      edit.rowNo = one.size() > 0 ? static_cast<std::uint8_t>(one[0]) % 8 : 1;
      edit.column = one.size() > 1 ? static_cast<std::uint8_t>(one[1]) : 0;
      // Column bytes from 0xF0 up become far columns (0xF0 gives 16240); the others wrap into 0 to
      // 7, so 0x0B gives 3.
      if (edit.column >= 0xF0) edit.column = 16'000 + edit.column;
      else edit.column %= 8;
      if (one.size() > 2) edit.value = std::string(one.substr(2));
      edits.push_back(std::move(edit));
      if (end == std::string_view::npos) break;
      e = e.substr(end + 1);
    }
  }
  static const char* const kDelims[] = {nullptr, ",", ";", "\\t", "|", "\"", "x", ""};
  std::optional<std::string> delimiter;
  // Index 0 leaves the option unset, which differs from index 7, where it is set to an empty
  // string.
  if (kDelims[flags & 7]) delimiter = kDelims[flags & 7];
  const bool header = (flags & 8) == 0;
  const auto path = paravonix::fuzz::scratch_file(flags & 16 ? "t" : "t.csv", file.data(), file.size());

  auto n = paravonix::table::save_table_cell_edits(path.string(), delimiter, header, edits);
  const std::string after = slurp(path);
  if (!n || *n == 0) {
    if (after != file) fail("a save that changed nothing touched the file");
    return 0;
  }
  for (const auto& e : edits)
    if (e.value.find('\r') != std::string::npos) fail("a value holding CR was saved");
  // Resolved from the text before the save, so that both versions are split by the same character.
  const auto d = paravonix::table::resolve_csv_delimiter(paravonix::core::decode_text(file, std::nullopt).content,
                                                         delimiter);
  if (!d) fail("saved without a delimiter");
  // A quote or line break as delimiter clashes with the CSV syntax itself, so the cells are not
  // compared.
  if (*d == '"' || *d == '\n' || *d == '\r') return 0;
  auto want = records(file, *d);
  const std::size_t hdr = header ? 1 : 0;
  std::map<std::pair<std::size_t, std::size_t>, std::string> final_values;
  // A later edit of the same cell replaces the earlier one. With a header, row 1 is record 1;
  // without one, it is record 0.
  for (const auto& e : edits) final_values[{e.rowNo - 1 + hdr, e.column}] = e.value;
  for (const auto& [at, v] : final_values) {
    auto& rec = want[at.first];
    // Setting column 3 in a two-cell record grows it to four cells, with column 2 empty.
    if (rec.size() <= at.second) rec.resize(at.second + 1);
    rec[at.second] = v;
  }
  const auto got = records(after, *d);
  if (got.size() != want.size()) fail("the record count changed");
  for (std::size_t r = 0; r < got.size(); ++r)
    for (std::size_t c = 0; c < std::max(got[r].size(), want[r].size()); ++c) {
      // A cell missing on one side counts as empty, so trailing empty cells make no difference.
      const std::string& a = c < got[r].size() ? got[r][c] : std::string();
      const std::string& b = c < want[r].size() ? want[r][c] : std::string();
      if (a != b) fail("a cell reads back different");
    }
  return 0;
}
