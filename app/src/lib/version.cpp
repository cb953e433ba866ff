namespace paravonix::app {
const char* app_version() { return "1.5.0"; }
}  // namespace paravonix::app
