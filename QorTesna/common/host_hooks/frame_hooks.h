#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "image/rect.h"
#include "plugin_abi/image_frame_ifc.h"
#include "plugin_abi/input_event_ifc.h"
#include "plugin_abi/xapi_forward.h"

// The front end's hooks for session plug-ins, filled when the front end
// starts; null until then, and the plug-ins get no frame and no chooser.
// Plain globals of the main program: plug-ins never reach them.

// Makes a named remote-screen frame of the size (no reference on it).
using plugin_abi_frame_alloc_fn = vopa_abi::image_frame_ifc* (*)(xapi_in<std::string> name,
                                                                 const vopa_abi::Size& size,
                                                                 vopa_abi::input_event_ifc* input);
// Runs a file or folder chooser for a plug-in.
using plugin_abi_file_select_fn = std::int32_t (*)(xapi_in<std::map<std::string, std::string>> request,
                                                   xapi_out<std::map<std::string, std::string>> answer);

extern "C" __attribute__((visibility("hidden"))) plugin_abi_frame_alloc_fn g_plugin_abi_impl_frame_alloc;
extern "C" __attribute__((visibility("hidden"))) plugin_abi_file_select_fn g_plugin_abi_impl_file_select;
