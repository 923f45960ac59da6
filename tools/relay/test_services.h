#pragma once

#include "tools/relay/mux_service.h"

namespace standin {

// Services for tests of a client's channels (the program's
// --test-services):
// - "TEST_ECHO": sends back every byte.
mux_service_table test_services();

}  // namespace standin
