#pragma once

#include <cstddef>

#include "tools/relay/mux_service.h"

namespace standin {

// Services for tests of a client's channels (the program's
// --test-services):
// - "TEST_ECHO": sends back every byte, a frame for each frame.
// - "TEST_SEQ_ECHO": sends back each frame's payload after its number,
//   counted from 1, as 4 bytes big-endian, so a client can see frames kept
//   apart and in order.
// - "TEST_CLOSE_AFTER": echoes the first `close_after` bytes, then closes
//   the channel ("channel-closed"); later bytes are dropped.
// - "TEST_ERROR": answers the open with "channel-error" "test error".
mux_service_table test_services(std::size_t close_after = 1024);

}  // namespace standin
