// The worker pool moved to base/worker_pool.h; this name stays only until its
// last includers switch.
#pragma once

#include "base/worker_pool.h"
