#pragma once
// The hand-over of forwarded compares between the instance server and the interface.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "paravonix/app/app_state.hpp"
#include "shell_integration/instance.hpp"

namespace paravonix::app {

// Queues `args` while the interface is not ready; emitNow once it is (or when the queue lock is poisoned).
OpenCompareOutcome offer_pending_open(AppState& state, const CliLaunchArgs& args);
// Marks the interface ready and takes the queue; empty when the lock is poisoned.
std::vector<CliLaunchArgs> drain_pending_opens(AppState& state);

// The instance server's view of the running application.
class AppInstanceHost : public InstanceHost {
 public:
  using Emit = std::function<void(std::string_view name, std::string payload_json)>;
  using Raise = std::function<void()>;
  AppInstanceHost(std::shared_ptr<AppState> state, Emit emit, Raise raise)
      : state_(std::move(state)), emit_(std::move(emit)), raise_(std::move(raise)) {}
  void raise_main_window() override {
    if (raise_) raise_();
  }
  void emit_event(std::string_view name, std::string payload_json) override {
    if (emit_) emit_(name, std::move(payload_json));
  }
  OpenCompareOutcome offer_open_compare(const CliLaunchArgs& args) override {
    return state_ ? offer_pending_open(*state_, args) : OpenCompareOutcome::emitNow;
  }

 private:
  std::shared_ptr<AppState> state_;
  Emit emit_;
  Raise raise_;
};

}  // namespace paravonix::app
