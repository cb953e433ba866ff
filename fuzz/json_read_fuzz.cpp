// Both readers of the record codec on the same bytes: the fast one must never accept what the SAX reader
// refuses, and where both accept they must give the same values and the same duplicate keys. The early refusal
// of malformed texts, and the one-pass verdict on any text, must give the SAX reader's message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "paravonix/core/json.hpp"

namespace pj = paravonix::core::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto sax = pj::detail::parse_document_sax(text);
  auto fast = pj::detail::parse_document_fast(text);
  // The early refusal of a malformed text gives the SAX reader's message or nothing.
  if (auto early = pj::detail::refuse_malformed(text); early && (sax || *early != sax.error())) std::abort();
  // The one-pass verdict is the SAX reader's, message and all.
  if (auto verdict = pj::detail::syntax_error(text); verdict.has_value() == sax.has_value() || (verdict && *verdict != sax.error()))
    std::abort();
  if (!sax) {
    if (fast) std::abort();
    return 0;
  }
  if (!fast) return 0;
  if (fast->root != sax->root || fast->root.dump() != sax->root.dump()) std::abort();
  if (fast->duplicates.size() != sax->duplicates.size()) std::abort();
  for (std::size_t i = 0; i < fast->duplicates.size(); ++i)
    if (fast->duplicates[i].pointer != sax->duplicates[i].pointer || fast->duplicates[i].key != sax->duplicates[i].key)
      std::abort();
  return 0;
}
