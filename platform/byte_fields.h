// Byte fields moved to base/byte_fields.h; this name stays only until its
// last includers switch.
#pragma once

#include "base/byte_fields.h"
