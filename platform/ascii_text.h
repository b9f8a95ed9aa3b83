// ASCII text moved to base/ascii_text.h; this name stays only until its last
// includers switch.
#pragma once

#include "base/ascii_text.h"
