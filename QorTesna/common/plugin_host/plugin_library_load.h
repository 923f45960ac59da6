#pragma once

#include <string>

#include "plugin_abi/init_ifc.h"

namespace qor_tesna::plugin_v4 {

// What loading one plug-in library came to; the loading pass turns it into
// the definition's availability.
enum class library_outcome {
  // Opened now and its load_plugin_v4 answered 0.
  loaded,
  // A library of that full name, or another version of that plug-in name,
  // is loaded already; nothing was opened or called.
  already_loaded,
  // The library could not be opened or has no entry point ("failed to load
  // lib"). Nothing is remembered: a later pass may try the file again.
  open_failed,
  // Its load_plugin_v4 failed, now or earlier in this process. The library
  // stays mapped and what it registered is forgotten; with its runtime copy
  // already bound it could not start again, so that full name is never
  // called a second time. Another version of the name may still load.
  init_failed,
};

// Loads the library at path for the plug-in full_name (name and version) of
// plug-in name and calls its load_plugin_v4 with init, at most once per
// full name in the process. Logs under "plugin_lib_load".
//
// The registry of loaded libraries has no lock of its own: every call comes
// from the plug-in executor's one thread.
// Whether a library of full_name, or another version of plug-in name, is
// loaded: load_plugin_library would answer already_loaded.
bool library_loaded(const std::string& full_name, const std::string& name);

library_outcome load_plugin_library(plugin_abi::init_ifc* init, const std::string& full_name,
                                    const std::string& name, const std::string& path);

}  // namespace qor_tesna::plugin_v4
