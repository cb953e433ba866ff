// Delimited-text table parsing and the CSV writer: any bytes, never a crash; what the writer writes reads
// back as the same records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "paravonix/table/table_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto t = paravonix::table::parse_table_text(text, false, std::nullopt, true);
  if (!t) return 0;
  auto d = paravonix::table::resolve_csv_delimiter(text, std::nullopt);
  std::string out;
  std::vector<std::vector<std::string>> records;
  paravonix::table::CsvReader reader(text, *d);
  std::vector<std::string> rec;
  while (reader.next(rec)) records.push_back(rec);
  for (const auto& r : records) paravonix::table::append_csv_record(out, r, *d);
  paravonix::table::CsvReader again(out, *d);
  std::size_t i = 0;
  while (again.next(rec)) {
    // Records of one empty field are written as "" and read back as one empty field.
    if (i >= records.size() || (rec != records[i] && !(records[i].empty() && rec == std::vector<std::string>{""})))
      std::abort();
    ++i;
  }
  if (i != records.size()) std::abort();
  return 0;
}
