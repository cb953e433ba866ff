#pragma once
// Cell edits written back to a delimited text file in its own delimiter, encoding, byte-order mark and
// line-ending style; the file is read again at save time and replaced atomically, all edits or none.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "paravonix/core/error.hpp"
#include "paravonix/core/json.hpp"

namespace paravonix::table {

inline constexpr std::uint64_t kMaxEditColumn = 16'383;

struct TableCellEdit {
  std::uint64_t rowNo = 0;
  std::uint64_t column = 0;
  std::string value;
};
PARAVONIX_RECORD(TableCellEdit, PV_FIELD(rowNo, core::json::req), PV_FIELD(column, core::json::req),
                 PV_FIELD(value, core::json::req));

// The body after the read-only virtual path check: `path` is the user's text. Returns how many edits
// changed a field. Every byte outside the rewritten fields stays; a new value holding U+FFFD in a file with bytes
// that are not valid in its encoding is refused (InvalidInput, "[PARAVONIX_INVALID_BYTES]" first) unless
// `allow_invalid`.
core::CoreResult<std::uint64_t> save_table_cell_edits(std::string_view path, const std::optional<std::string>& delimiter,
                                                      bool has_header, const std::vector<TableCellEdit>& edits,
                                                      bool allow_invalid = false);

}  // namespace paravonix::table
