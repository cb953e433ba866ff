// The proof a named temporary carries in an extended attribute is read from files in any folder a writer or a
// compare visits: any bytes parse or are refused, and a proof that parses is written back as the same proof.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_input.hpp"
#include "paravonix/core/temp_file.hpp"

namespace pc = paravonix::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const auto proof = pc::detail::parse_temp_proof(in);
  if (!proof) return 0;
  if (!pc::is_temp_name(proof->name)) paravonix::fuzz::fail("a proof names no temporary");
  const auto again = pc::detail::parse_temp_proof(pc::detail::temp_proof_text(*proof));
  if (!again || again->boot != proof->boot || again->pidns != proof->pidns || again->name != proof->name ||
      again->pid != proof->pid || again->start != proof->start || again->dev != proof->dev || again->ino != proof->ino)
    paravonix::fuzz::fail("a proof does not survive being written back");
  return 0;
}
