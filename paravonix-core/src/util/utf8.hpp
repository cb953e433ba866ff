#pragma once
#include "paravonix/core/utf8.hpp"
