/*
 * Compares the effective, not the real, user id with root's 0.
 */
#include "socket/local_rights.h"

#include <unistd.h>

namespace desktop {

bool running_as_administrator() { return geteuid() == 0; }

}  // namespace desktop
