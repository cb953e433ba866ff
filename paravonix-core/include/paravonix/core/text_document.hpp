#pragma once
// The record of a text as a compare view holds it, and the answer to a save.
#include <cstdint>
#include <optional>
#include <string>

#include "paravonix/core/json.hpp"

namespace paravonix::core {

namespace pj = paravonix::core::json;

struct TextFileDocument {
  std::string path;
  std::string fileName;
  std::string content;
  std::string encoding = "UTF-8";
  bool hasBom = false;
  std::string lineEnding = "LF";
  std::uint64_t byteSize = 0;
  std::uint64_t lineCount = 0;
  std::string language = "plaintext";
  bool isBinary = false;
  bool readOnly = false;
  std::optional<std::int64_t> modifiedMs;
  std::string sourceFormat;
  std::string extractionNote;
  // Bytes not valid in `encoding`, shown as U+FFFD; absent when there are none.
  std::optional<std::uint64_t> invalidByteCount;
};
PARAVONIX_RECORD(TextFileDocument, PV_FIELD(path, pj::req), PV_FIELD(fileName, pj::req), PV_FIELD(content, pj::req),
                 PV_FIELD(encoding, pj::req), PV_FIELD(hasBom, pj::req), PV_FIELD(lineEnding, pj::req),
                 PV_FIELD(byteSize, pj::req), PV_FIELD(lineCount, pj::req), PV_FIELD(language, pj::req),
                 PV_FIELD(isBinary, pj::req), PV_FIELD(readOnly, pj::req), PV_FIELD(modifiedMs, pj::opt),
                 PV_FIELD(sourceFormat, pj::req), PV_FIELD(extractionNote, pj::req), PV_FIELD(invalidByteCount, pj::skip));

struct TextFileStats {
  std::string path;
  std::uint64_t byteSize = 0;
  std::uint64_t lineCount = 0;
  std::string encoding;
  bool hasBom = false;
  std::string lineEnding;
};
PARAVONIX_RECORD(TextFileStats, PV_FIELD(path, pj::req), PV_FIELD(byteSize, pj::req), PV_FIELD(lineCount, pj::req),
                 PV_FIELD(encoding, pj::req), PV_FIELD(hasBom, pj::req), PV_FIELD(lineEnding, pj::req));

// 0 for an empty text, else the number of LF characters plus one.
std::uint64_t count_lf_lines(std::string_view text);

}  // namespace paravonix::core
