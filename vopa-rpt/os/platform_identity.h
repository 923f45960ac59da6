#pragma once

#include <string>

namespace vopa {

// The platform word that the configuration, the plug-in list, the upgrade
// client and the system report send to the server: always "mac".
std::string platform();

// The system's version as three numbers: major and minor through the
// arguments, the patch number as the result. Read from the os-release file
// (VERSION_ID), else from the kernel release; never fails, and reports
// 10.4.0 when neither can be read.
int os_version_osx(int& major, int& minor);

// The same as "0x" and lower-case hex digits without leading zeros of
// major * 65536 + minor * 256 + patch, each part taken modulo 256:
// 10.9.5 gives "0xa0905".
std::string os_version_osx();

// The numbers of a version text such as "10.9.5": pieces cut at '.', each
// read as a leading number (0 when it has none), minor and patch 0 when
// missing. An empty text gives 10.4.0.
int os_version_from_text(const std::string& text, int& major, int& minor);

// The hex text of os_version_osx() for the three numbers.
std::string os_version_hex(int major, int minor, int patch);

}  // namespace vopa
