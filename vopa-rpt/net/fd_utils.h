#pragma once

namespace vopa {
namespace fd_utils {

// Switches non-blocking mode on or off (ioctl FIONBIO); a failure throws the
// system error for "ioctl_FIONBIO" in "set_nonblocking".
void set_nonblocking(int descriptor, bool on);

}  // namespace fd_utils
}  // namespace vopa
