#pragma once

#include <cstdint>

#include "json/element.h"

namespace desktop {

// The plug-in's description for the host: its identity and version, the
// permissions it offers and the schema of its user settings, as one element.
qorjson::element desktop_info();

// The info function given to the host with the plug-in type: stores the
// size of the packed element in size and returns its bytes. The bytes are
// packed on the first call (the runtime is bound by then) and stay at the
// same address while the library is loaded; any thread may call it.
const char* desktop_info_element(std::int32_t& size);

}  // namespace desktop
