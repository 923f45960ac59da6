#pragma once

namespace vopa {

// Start-up steps of the operating-system helpers. None of them keeps state
// on this platform, so there is nothing to prepare; they hold their places
// in the start-up order.
void init_procmon();
void init_sysmon();
void init_util_sock();

}  // namespace vopa
