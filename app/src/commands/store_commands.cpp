// The session store commands: sessions, recent comparisons, preferences and folder filter presets.
#include <optional>
#include <string>
#include <vector>

#include "commands/registry.hpp"
#include "commands/store_update.hpp"
#include "paravonix/core/policy.hpp"
#include "paravonix/core/session_store.hpp"

namespace paravonix::app {

namespace {
using core::SessionStoreData;
using StoreResult = std::expected<SessionStoreData, std::string>;
}  // namespace

// Registers the commands that read and change the session store held in the application state.
// Loading copies the data out under the read lock, while each change is a lambda passed to
// update_store, which runs it on a copy under the write lock, writes that copy to the workspace
// directory and only then puts it in place of the live data. A lambda may therefore alter its
// argument freely, as an error from it or from the save leaves the live store as it was. What the
// lambda returns becomes the command's answer once the save has succeeded.
void register_store_commands(CommandTable& table) {
  table.add("load_session_store_cmd", CommandMode::inline_mode, {}, [](AppState& state) -> StoreResult {
    auto guard = state.store.read();
    if (!guard) return std::unexpected(guard.error().message);
    // The answer is a full copy made while the guard is still held, so later changes to the store
    // can't reach it.
    return **guard;
  });

  table.add("upsert_session_cmd", CommandMode::inline_mode, CommandWrites::files, {"session"},
            [](AppState& state, core::SavedSession session) -> std::expected<core::SavedSession, std::string> {
              return update_store(state, [&](SessionStoreData& s) -> std::expected<core::SavedSession, std::string> {
                // Moving the captured session is fine because update_store calls the change just
                // once.
                return core::upsert_saved_session(s, std::move(session));
              });
            });

  table.add("delete_session_cmd", CommandMode::inline_mode, CommandWrites::files, {"id"},
            [](AppState& state, std::string id) -> std::expected<bool, std::string> {
              return update_store(state, [&](SessionStoreData& s) -> std::expected<bool, std::string> {
                // update_store tests whether the expected holds a value, not the bool inside it,
                // so an answer of false is still a success and the store is saved.
                return core::delete_saved_session(s, id);
              });
            });

  table.add("record_recent_cmd", CommandMode::inline_mode, CommandWrites::files, {"kind", "leftPath", "rightPath", "basePath"},
            [](AppState& state, core::SessionKind kind, std::string leftPath, std::string rightPath,
               std::optional<std::string> basePath) -> StoreResult {
              return update_store(state, [&](SessionStoreData& s) -> StoreResult {
                core::record_recent(s, kind, leftPath, rightPath, basePath);
                // s refers to the working copy, so this returns a second copy, and update_store
                // can move the first into the live store without emptying the answer.
                return s;
              });
            });

  table.add("delete_recent_cmd", CommandMode::inline_mode, CommandWrites::files, {"id"},
            [](AppState& state, std::string id) -> StoreResult {
              return update_store(state, [&](SessionStoreData& s) -> StoreResult {
                core::delete_recent(s, id);
                return s;
              });
            });

  table.add("clear_recents_cmd", CommandMode::inline_mode, CommandWrites::files, {}, [](AppState& state) -> StoreResult {
    return update_store(state, [&](SessionStoreData& s) -> StoreResult {
      s.recents.clear();
      return s;
    });
  });

  table.add("save_preferences_cmd", CommandMode::inline_mode, CommandWrites::files, {"preferences"},
            [](AppState& state, core::AppPreferences preferences) -> std::expected<core::AppPreferences, std::string> {
              // The overrides are applied before the preferences are stored, so both the saved
              // file and the answer carry the values as they stand after the policy.
              core::apply_policy_overrides(state.policy, preferences);
              return update_store(state, [&](SessionStoreData& s) -> std::expected<core::AppPreferences, std::string> {
                s.preferences = preferences;
                return s.preferences;
              });
            });

  using PresetList = std::vector<core::FolderFilterPreset>;
  table.add("upsert_filter_preset_cmd", CommandMode::inline_mode, CommandWrites::files, {"preset"},
            [](AppState& state, core::FolderFilterPreset preset) -> std::expected<PresetList, std::string> {
              return update_store(state, [&](SessionStoreData& s) -> std::expected<PresetList, std::string> {
                auto list = core::upsert_filter_preset(s, std::move(preset));
                // An error returned here ends update_store before the save, so a refused preset
                // changes neither the file nor the live store.
                if (!list) return std::unexpected(core::display_core_error(list.error()));
                return std::move(*list);
              });
            });

  table.add("delete_filter_preset_cmd", CommandMode::inline_mode, CommandWrites::files, {"name"},
            [](AppState& state, std::string name) -> std::expected<PresetList, std::string> {
              return update_store(state, [&](SessionStoreData& s) -> std::expected<PresetList, std::string> {
                core::delete_filter_preset(s, name);
                return s.folderFilterPresets;
              });
            });
}

}  // namespace paravonix::app
