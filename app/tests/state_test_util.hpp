#pragma once
// The workspace-state test helpers are shared with the core tests.
#include "../../paravonix-core/tests/store_test_util.hpp"
