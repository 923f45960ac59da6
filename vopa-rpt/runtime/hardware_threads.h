#pragma once

namespace vopa {

// The number of processors online; 1 when it cannot be read. What the thread
// pools and the poll listeners are sized by.
int hardware_threads();

}  // namespace vopa
