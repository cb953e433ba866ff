#pragma once
// Streams one ZIP entry through expat. DOCTYPE is refused (so no entity can be declared) and no external
// entity is ever loaded. Element and attribute names arrive as "namespace|local".
#include <expat.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "paravonix/core/zip.hpp"

namespace paravonix::table::detail {

struct XmlHandler {
  virtual ~XmlHandler() = default;
  virtual void start(std::string_view name, const char** attrs) = 0;
  virtual void end(std::string_view name) = 0;
  virtual void text(std::string_view t) = 0;
  // Set by a handler that has what it needs.
  bool stop = false;
};

std::string_view local_name(std::string_view name);
std::string_view ns_of(std::string_view name);
// The attribute with this local name (any namespace, or the one containing `ns_part` when given).
const char* find_attr(const char** attrs, std::string_view local, std::string_view ns_part = {});

// Inflation budget shared by the entries of one workbook.
struct InflateBudget {
  std::uint64_t remaining;
};

// Parses entry `name` of the archive; "" on success, else the error text. A missing entry is an error
// unless `optional`, when it is skipped.
std::string parse_zip_xml(const core::zip::ZipArchive& zip, std::string_view name, XmlHandler& h,
                          InflateBudget& budget, bool optional = false);
// The whole entry into `out` under the same size checks; "" on success.
std::string read_zip_entry(const core::zip::ZipArchive& zip, std::string_view name, InflateBudget& budget,
                           std::string& out);
// Index of an entry by exact name.
std::optional<std::size_t> find_entry(const core::zip::ZipArchive& zip, std::string_view name);

}  // namespace paravonix::table::detail
