#pragma once
// A loopback HTTP bridge that serves the embedded files and the commands to a browser, so that browser-driven
// tests run the real interface against the real native side. Started only when PARAVONIX_TEST_BRIDGE_FILE names
// the file that receives {"port":...,"key":...}.
#include <string>
#include <string_view>

#include "paravonix/app/command_table.hpp"
#include "shell/embedded_assets.hpp"

namespace paravonix::app {

inline constexpr const char* kTestBridgeFileVariable = "PARAVONIX_TEST_BRIDGE_FILE";

// Starts the bridge on 127.0.0.1 with a random port; returns the port, 0 when none was started.
int start_test_bridge(AssetTable assets, CommandTable& table, const std::string& key, const std::string& announce_file);
void start_test_bridge_if_asked(AssetTable assets, CommandTable& table, const std::string& key);
// Sends a native event to the pages connected through the bridge.
void test_bridge_emit(std::string_view name, const std::string& payload_json);

}  // namespace paravonix::app
