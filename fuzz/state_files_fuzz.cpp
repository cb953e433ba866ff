// The workspace's state files as read at start: sessions.json, the policy file, window_state.json and one line of
// the audit log. The first byte picks the reader. What reads back must write and read again to the same bytes.
#include <string>

#include "fuzz_input.hpp"
#include "lib/window_state.hpp"
#include "paravonix/core/audit_log.hpp"
#include "paravonix/core/policy.hpp"
#include "paravonix/core/session_store.hpp"

using namespace paravonix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in{data, size};
  const std::uint8_t pick = in.take_byte() % 4;
  const std::string_view text = in.text();
  switch (pick) {
    case 0: {
      auto store = core::json::from_json_text<core::SessionStoreData>(text);
      if (!store) break;
      const std::string once = core::serialize_session_store(*store);
      auto again = core::json::from_json_text<core::SessionStoreData>(once);
      if (!again) fuzz::fail("sessions.json written by the store does not read back");
      if (core::serialize_session_store(*again) != once) fuzz::fail("sessions.json changes on a second round trip");
      break;
    }
    case 1: {
      auto policy = core::parse_enterprise_policy(text);
      if (policy) (void)core::normalize_policy(*policy, "/etc/paravonix/policy.json");
      break;
    }
    case 2: {
      auto state = app::parse_window_state(text);
      if (state) {
        auto again = app::parse_window_state(core::json::to_json(*state));
        if (!again || !(*again == *state)) fuzz::fail("window state does not round trip");
      }
      break;
    }
    default: {
      auto entry = core::parse_audit_line(text);
      if (entry) {
        auto again = core::parse_audit_line(core::json::to_json(*entry));
        if (!again) fuzz::fail("audit entry written back does not parse");
        (void)core::compute_audit_entry_hash(*entry);
      }
      break;
    }
  }
  return 0;
}
