/*
 * Defines a raw pointer: storing a handler here adds no reference.
 */
#include "host_hooks/missing_handler.h"

plugin_abi::state_callback_ifc* g_plugin_abi_impl_missing_handler = nullptr;
