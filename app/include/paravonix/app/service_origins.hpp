#pragma once
// Test hook for the online services: one https origin on 127.0.0.1 replacing every service address.
namespace paravonix::app {
// Reads PARAVONIX_TEST_SERVICE_ORIGIN and PARAVONIX_TEST_CA_FILE; anything but https://127.0.0.1:PORT is
// ignored. Called only by paravonix-invoke and the test bridge.
void apply_test_service_environment();
}  // namespace paravonix::app
