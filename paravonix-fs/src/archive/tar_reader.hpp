#pragma once
// A sequential tar reader: ustar and GNU headers, GNU long names and links, pax extended headers; it never
// seeks, so passed-over data is read through the source.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/stream.hpp"

namespace paravonix::fs::archive {

struct TarItem {
  char type = '0';
  std::string path;  // bytes as stored, long-name and pax records applied
  std::uint64_t size = 0;
  std::optional<std::int64_t> mtime;  // seconds since 1970; none when the field cannot be read
  std::string linkName;  // a link's target, bytes as stored, long-link and pax records applied
  bool regular() const { return type == '0' || type == '\0'; }
  bool directory() const { return type == '5'; }
  bool hard_link() const { return type == '1'; }
  bool symlink() const { return type == '2'; }
};

class TarReader {
 public:
  explicit TarReader(ByteStream& src) : src_(src) {}
  // The next item, none at the end of the archive.
  core::CoreResult<std::optional<TarItem>> next();
  // Data of the item last returned; 0 at its end.
  core::CoreResult<std::size_t> read_data(std::uint8_t* out, std::size_t n);

 private:
  core::CoreResult<void> skip_rest();
  core::CoreResult<std::string> read_extension(std::uint64_t size);
  ByteStream& src_;
  std::uint64_t left_ = 0;     // data of the current item not yet read
  std::uint64_t padding_ = 0;  // then this much padding
  bool ended_ = false;
  std::map<std::string, std::string> global_;
  static constexpr std::size_t kScratch = 65'536;
  std::unique_ptr<std::uint8_t[]> scratch_;  // passed-over data lands here
};

}  // namespace paravonix::fs::archive
