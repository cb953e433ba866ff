/*
 * Hands the command line and embedded interface assets to run_app.
 */
#include "lib/app_main.hpp"

int main(int argc, char** argv) {
  return paravonix::app::run_app(argc, argv, paravonix::app::embedded_ui_assets());
}
