#pragma once

#include <string>

#include "plugin_abi/init_ifc.h"

namespace desktop {

// The host's init object as the library's entry received it; the plug-in's
// user-facing texts are translated through it. Null until the entry sets it
// (and in tests that never do).
void set_host_init(plugin_abi::init_ifc* init);
plugin_abi::init_ifc* host_init();

// The text in the user's language, translated by the host in the context
// "desktop"; the source as it stands when there is no host or the host
// cannot translate it.
std::string translate(const std::string& source);

}  // namespace desktop
