#pragma once

namespace qor_tesna::plugin_v4 {

// Registers the built-in chat plug-in (its counters and its session plug-in
// type) with the init object, which it reaches through plugin_abi::g_init_ifc.
// The program's start-up fills it with the chat's registration
// (plugins/builtin/chat/); the plug-in host's start-up calls it last. Null
// until then, and nothing is registered.
using chat_registration_fn = void (*)();
chat_registration_fn& chat_plugin_registration();

}  // namespace qor_tesna::plugin_v4
