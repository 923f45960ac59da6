#pragma once

#include <cstdint>

#include "plugin_abi/init_ifc.h"

// The one entry point every plug-in library exports, unmangled. The host
// calls it once, right after loading the library: the plug-in keeps init,
// binds its runtime copy to init->get_api() (1 when that fails), takes its
// state nodes, registers its counters and plug-in types and answers 0. Any
// other answer marks the plug-in invalid; the library stays loaded. Default
// visibility, as modules are built with hidden symbols.
extern "C" __attribute__((visibility("default"))) std::int32_t load_plugin_v4(
    plugin_abi::init_ifc* init);

// The entry's type, as the host resolves it by name.
using load_plugin_v4_fn = std::int32_t (*)(plugin_abi::init_ifc* init);

// The name the host resolves.
inline constexpr char load_plugin_v4_name[] = "load_plugin_v4";
