#pragma once

namespace qor_tesna::plugin_v4 {

// Registers the built-in chat plug-in (its counters and its session plug-in
// type) with the init object, which it reaches through plugin_abi::g_init_ifc.
// The start-up calls it last; null until the chat plug-in exists, and then
// nothing is registered.
using chat_registration_fn = void (*)();
chat_registration_fn& chat_plugin_registration();

}  // namespace qor_tesna::plugin_v4
