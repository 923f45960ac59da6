#pragma once

namespace vopa {

// True when the running copy is not the installed program (a build-tree or
// unpacked copy); fixed when the program starts.
extern bool instant_app;

}  // namespace vopa
