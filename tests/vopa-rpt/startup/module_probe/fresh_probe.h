#pragma once

#include <string>

#include "probe_api.h"

// Loads a fresh copy of the probe library: the file is copied under a new
// name first, so the dynamic loader maps a new module with its own runtime
// instead of handing back one already loaded. Copies stay loaded for the
// rest of the process, like plug-ins.
probe_start_fn load_fresh_probe();
