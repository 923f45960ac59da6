#pragma once

#include "errorreport/autotransport_api.h"

namespace vopa {

// The transport handle's functions (handle/) as the table that drives the
// error-report upload; the start-up of the main program installs it.
const autotransport_api& handle_autotransport_api();

}  // namespace vopa
