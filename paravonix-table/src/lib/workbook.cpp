// The parts every workbook reader shares, and the choice of reader.
#include "paravonix/table/workbook.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lib/workbook_reader.hpp"

namespace paravonix::table {
namespace detail {

// Returns an empty string on success and the error text otherwise. zip_ is filled only on success,
// so callers must check the result before they use it.
std::string ZipBook::open_archive() {
  const std::string_view b = bytes();
  auto zip = core::zip::ZipArchive::open(core::zip::Bytes(reinterpret_cast<const std::uint8_t*>(b.data()), b.size()),
                                         50'000);
  if (!zip) return zip.error();
  zip_.emplace(std::move(*zip));
  return {};
}

void RelsXml::start(std::string_view name, const char** a) {
  if (local_name(name) != "Relationship") return;
  const char* id = find_attr(a, "Id");
  const char* t = find_attr(a, "Target");
  // An entry lacking either attribute is skipped, and a repeated Id keeps the last target.
  if (id && t) targets[id] = t;
}

// Joins the target to the source folder and resolves "." and "..". From "xl/", the target
// "../custom/a.xml" pushes xl, pops it and gives "custom/a.xml", while "../../a.xml" pops an empty
// list and gives none.
std::optional<std::string> resolve_part_name(std::string_view source_folder, std::string_view target) {
  std::vector<std::string_view> steps;
  auto walk = [&](std::string_view path) {
    while (!path.empty()) {
      const std::size_t slash = path.find('/');
      const std::string_view step = path.substr(0, slash);
      path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
      // Empty steps come from leading, doubled or trailing slashes and add nothing to the name.
      if (step.empty() || step == ".") continue;
      if (step != "..") steps.push_back(step);
      else if (steps.empty()) return false;
      else steps.pop_back();
    }
    return true;
  };
  // A target with a leading slash counts from the package root, so the source folder is left out.
  if (!target.starts_with('/') && !walk(source_folder)) return std::nullopt;
  if (!walk(target)) return std::nullopt;
  std::string out;
  for (auto step : steps) {
    if (!out.empty()) out.push_back('/');
    out.append(step);
  }
  return out;
}

// Adds one entry to parts_ and one to names_ on every path, because a sheet's index must select
// the same sheet in both.
void OoxmlBook::add_sheet(std::string name, const std::string& rel_id, const RelsXml& rels, std::string_view ext) {
  const std::size_t n = names_.size() + 1;
  if (auto it = rels.targets.find(rel_id); it == rels.targets.end()) {
    // With no relationship the usual part name is assumed: the third sheet with ext "xml" gets
    // "xl/worksheets/sheet3.xml".
    parts_.emplace_back("xl/worksheets/sheet" + std::to_string(n) + "." + std::string(ext));
  } else if (auto p = resolve_part_name("xl/", it->second)) {
    parts_.emplace_back(std::move(*p));
  } else {
    // The error is stored in the sheet's slot and comes back only when that sheet is read, so the
    // other sheets stay readable.
    parts_.emplace_back(std::unexpected("sheet target outside the package: " + it->second));
  }
  names_.push_back(std::move(name));
}

// The index is not checked here and must be below the number of sheets added. A sheet with a
// stored error returns before the shared strings are loaded.
SheetResult OoxmlBook::read_sheet_at(std::size_t index) {
  const auto& part = parts_[index];
  if (!part) return std::unexpected(part.error());
  if (!shared_loaded_)
    if (auto e = load_shared_strings(); !e.empty()) return std::unexpected(e);
  return read_part(*part);
}

}  // namespace detail

namespace {

std::expected<std::string, std::string> read_whole(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  std::string out;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is saved first because close may overwrite it.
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

// These four wrappers put the caller's bytes in the second member of OwnedBytes and leave the
// first empty; open_workbook does the reverse with the buffer it has read.
std::expected<std::unique_ptr<Workbook>, std::string> open_xlsx_bytes(std::string_view bytes) {
  return detail::open_xlsx(detail::OwnedBytes{{}, bytes});
}
std::expected<std::unique_ptr<Workbook>, std::string> open_ods_bytes(std::string_view bytes) {
  return detail::open_ods(detail::OwnedBytes{{}, bytes});
}
std::expected<std::unique_ptr<Workbook>, std::string> open_xlsb_bytes(std::string_view bytes) {
  return detail::open_xlsb(detail::OwnedBytes{{}, bytes});
}
std::expected<std::unique_ptr<Workbook>, std::string> open_xls_bytes(std::string_view bytes) {
  return detail::open_xls(detail::OwnedBytes{{}, bytes});
}

// ext is compared exactly, without a dot and in lower case, so "XLSX" or ".xlsx" ends in the
// unsupported error. The file is read before ext is looked at, so a missing or empty file is
// reported first.
std::expected<std::unique_ptr<Workbook>, std::string> open_workbook(const std::filesystem::path& path,
                                                                    std::string_view ext) {
  auto bytes = read_whole(path);
  if (!bytes) return std::unexpected(bytes.error());
  if (bytes->empty()) return std::unexpected("the file is empty");
  detail::OwnedBytes b{std::move(*bytes), {}};
  if (ext == "ods") return detail::open_ods(std::move(b));
  if (ext == "xlsx" || ext == "xlsm") return detail::open_xlsx(std::move(b));
  if (ext == "xlsb") return detail::open_xlsb(std::move(b));
  if (ext == "xls") return detail::open_xls(std::move(b));
  return std::unexpected("unsupported workbook format ." + std::string(ext));
}

}  // namespace paravonix::table
