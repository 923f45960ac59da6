/*
 * Defines both hooks, null before any dynamic initialiser in the program runs.
 */
#include "host_hooks/frame_hooks.h"

plugin_abi_frame_alloc_fn g_plugin_abi_impl_frame_alloc = nullptr;
plugin_abi_file_select_fn g_plugin_abi_impl_file_select = nullptr;
