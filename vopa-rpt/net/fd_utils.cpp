/*
 * Switches a descriptor's blocking mode with a single ioctl, which takes the flag by address.
 */
#include "net/fd_utils.h"

#include <sys/ioctl.h>

#include "base/exception.h"

namespace vopa {
namespace fd_utils {

void set_nonblocking(int descriptor, bool on) {
  int value = on ? 1 : 0;
  if (::ioctl(descriptor, FIONBIO, &value) != 0)
    throw exception::system_error("set_nonblocking", "ioctl_FIONBIO");
}

}  // namespace fd_utils
}  // namespace vopa
