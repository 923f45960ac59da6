#pragma once

#include <string>

#include "context/host_init.h"

namespace desktop {

// The text in the user's language, translated by the host in the context
// "desktop"; the source as it stands when there is no host or the host
// cannot translate it.
std::string translate(const std::string& source);

}  // namespace desktop
