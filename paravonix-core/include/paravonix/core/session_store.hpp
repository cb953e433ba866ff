#pragma once
// The persisted workspace store (sessions.json). Placeholder until the store records land.
namespace paravonix::core {
struct SessionStoreData {};
}  // namespace paravonix::core
