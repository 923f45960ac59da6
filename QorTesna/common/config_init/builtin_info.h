#pragma once

#include <cstdint>

// The descriptions of the main program's built-in components, handed to the
// plug-in host as info functions: each stores the length of its packed
// qorjson::element in size and returns the constant packed bytes. The
// element holds "info" (the component's version identity), "features",
// "features_root" and its settings schema ("settings", and for "connect"
// also "connect_options").

namespace plugin_main {
const char* info_packet(std::int32_t& size);
}

namespace plugin_customization {
const char* info_packet(std::int32_t& size);
}

namespace plugin_connect {
const char* info_packet(std::int32_t& size);
}
