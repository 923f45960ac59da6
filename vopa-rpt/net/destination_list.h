#pragma once

#include <string>
#include <vector>

namespace vopa {

// Splits a relay destination, "host:port" or "host:port,port,...", into the
// host and its ports (appended to `ports` in order). Throws vopa::exception
// "Error parsing <address:ports...> parameter" when a port is missing or not
// in 1..65535 or the list has no ':' before its first ','.
void get_procid(std::string destination, std::string& host, std::vector<int>& ports);

}  // namespace vopa
