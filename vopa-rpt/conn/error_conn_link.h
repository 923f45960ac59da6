#pragma once

#include <string>

namespace vopa {

// Hook for where a connection was redirected: the tunnels' proxy handshake
// calls it with the "Location" of a 3xx answer and 0. The relay stack does
// not follow redirects, so it does nothing and never fails.
void error_conn_link(std::string link, long code);

}  // namespace vopa
