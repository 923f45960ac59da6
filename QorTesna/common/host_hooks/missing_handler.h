#pragma once

namespace plugin_abi {
class state_callback_ifc;
}

// The handler of state calls that no registered handler takes, filled by the
// application shell during start-up; null until then, and the calls fail.
// A plain global of the main program: plug-ins never reach it.
extern "C" __attribute__((visibility("hidden"))) plugin_abi::state_callback_ifc*
    g_plugin_abi_impl_missing_handler;
