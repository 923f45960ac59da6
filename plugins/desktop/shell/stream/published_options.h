#pragma once

#include "core/encoder_settings.h"
#include "json/element.h"

namespace desktop {

// The settings record as the runner publishes it under "options": every
// flag as 0 or 1 (disable_local_applies left out, it follows the
// connection), "desktop_driver" by its name, "black_screen" 1 while the
// black-screen text is not empty, the integers and "whiteboard_file" as they
// are.
qorjson::element published_options(const jorm::encoder_settings& settings);

}  // namespace desktop
