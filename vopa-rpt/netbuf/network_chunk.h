#pragma once

namespace vopa {

// The largest piece that the socket and TLS layers read or write in one step,
// and the output round of the compression streams that feed them.
inline constexpr int network_chunk = 65535;

}  // namespace vopa
