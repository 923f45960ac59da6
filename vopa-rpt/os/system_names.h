#pragma once

#include <string>

namespace vopa {

// What the uname program prints for one of its options "-s" (system),
// "-n" (node), "-r" (release), "-v" (version) or "-m" (machine), without the
// line end; the kernel's names are read directly rather than by running the
// program. Throws the function exception "run_uname" when they cannot be
// read or for any other option.
std::string run_uname(std::string option);

// System, a blank, release, ", " and version: "Linux 6.1.0-18-amd64, #1 SMP
// PREEMPT_DYNAMIC Debian 6.1.76-1 (2024-02-01)". Throws as run_uname.
std::string osname();

// The machine's hardware name, e.g. "x86_64". Throws as run_uname.
std::string os_arch();

// The system's version text (os_version_osx()).
std::string os_version();

// The system's flavour: empty on this platform.
std::string os_flavor();

}  // namespace vopa
