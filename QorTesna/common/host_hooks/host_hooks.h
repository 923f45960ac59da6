#pragma once

#include "plugin_abi/init_ifc.h"

// Process-wide pointers of the main program that its start-up code fills.
// Plain hidden globals: a plug-in library never links this layer (it is
// handed the init object instead).
namespace plugin_abi {

// The host's one init object, set by the plug-in host's start-up; null
// before. The built-in plug-ins, the settings store and the front end reach
// the host through it.
extern __attribute__((visibility("hidden"))) init_ifc* g_init_ifc;

// The plug-in names whose start each session waits for, null-terminated;
// set by the application shell before the first session, null before.
extern __attribute__((visibility("hidden"))) const char* const* g_not_running_handlers;

}  // namespace plugin_abi
