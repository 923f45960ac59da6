#pragma once

namespace vopa {

// /dev/null opened for reading above descriptor 2 and close-on-exec: the
// standard input of started programs, so that none can wait for input that
// never comes. Returns -1 with errno set on failure.
int open_null_input();

}  // namespace vopa
