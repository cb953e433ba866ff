#pragma once
// Cells a workbook formats as dates or times: which number formats are dates, and the ISO texts of their
// serial numbers, in the forms the ODS reader gives for the same cells ("1993-08-16",
// "1997-06-05T12:30:00", "PT12H30M00S").
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/workbook_reader.hpp"

namespace paravonix::table::detail {

// `date` shows a calendar day (with or without a time of day); `time` a time of day or an elapsed time only.
enum class NumberFormatKind : std::uint8_t { number, date, time };

NumberFormatKind builtin_format_kind(std::uint32_t id);
// By the format's tokens: y, d, m (months unless next to h or s), h, s, AM/PM and the elapsed [h], [m], [s];
// quoted text, escaped and fill characters and the other bracketed parts ([Red], [$-409]) are not tokens.
NumberFormatKind format_code_kind(std::string_view code);

// The day (and the time when there is one) of a serial number, or none outside 0 to 9999-12-31. In the
// 1900 system serial 60 is the day the system counts as 1900-02-29, and the serials below it are one day
// later than a plain count from 1899-12-30 would make them.
std::optional<std::string> serial_date_text(double serial, bool date1904);
// An ISO duration of hours, minutes and seconds ("PT36H15M00S", "PT12H30M00.5S").
std::optional<std::string> serial_duration_text(double serial);

// The number formats of a book's cell styles and its date system.
struct BookStyles {
  std::vector<NumberFormatKind> xf;  // by style index
  bool date1904 = false;

  // A number cell of style `xf`: its ISO text when the style formats it as a date or time.
  SheetCell number(double v, std::uint64_t style) const;
};

}  // namespace paravonix::table::detail
