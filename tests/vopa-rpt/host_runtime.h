#pragma once

#include "startup/init.h"

// The runtime the test program started as the host, before any case ran.
vopa::init& host_runtime();
