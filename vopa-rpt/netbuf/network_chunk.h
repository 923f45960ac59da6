#pragma once

namespace vopa {

// The largest piece that the TLS layers read or write, and the compressor
// produces, in one step. The TCP socket is not bound by it: each sendmsg
// gathers what its send queue holds, up to 1 MiB.
inline constexpr int network_chunk = 65535;

}  // namespace vopa
