#pragma once

#include <atomic>

#include "plugin_abi/init_ifc.h"

namespace desktop {

// The host's init object, handed to the library's entry once and kept for
// the life of the process (it is not counted). Null until the entry stored
// it: the parts that need the host's root state or process-wide callbacks
// (the view statistics) then do without.
inline std::atomic<plugin_abi::init_ifc*>& host_init_slot() {
  static std::atomic<plugin_abi::init_ifc*> slot{nullptr};
  return slot;
}
inline plugin_abi::init_ifc* host_init() { return host_init_slot().load(); }
inline void set_host_init(plugin_abi::init_ifc* init) { host_init_slot().store(init); }

}  // namespace desktop
