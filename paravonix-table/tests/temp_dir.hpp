#pragma once
// One scratch-folder helper for every module's tests.
#include "../../paravonix-core/tests/temp_dir.hpp"
