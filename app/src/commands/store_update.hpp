#pragma once
// The one protocol of every store change: change a copy under the write lock, save it, keep it only when saved.
#include <expected>
#include <string>

#include "paravonix/app/app_state.hpp"
#include "paravonix/core/session_store.hpp"

namespace paravonix::app {

template <typename Change>
auto update_store(AppState& state, Change&& change) -> decltype(change(std::declval<core::SessionStoreData&>())) {
  auto guard = state.store.write();
  if (!guard) return std::unexpected(guard.error().message);
  core::SessionStoreData copy = **guard;
  auto result = change(copy);
  if (!result) return result;
  if (auto saved = core::save_session_store(copy, state.workspace_dir); !saved)
    return std::unexpected(core::display_core_error(saved.error()));
  **guard = std::move(copy);
  return result;
}

}  // namespace paravonix::app
