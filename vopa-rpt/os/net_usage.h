#pragma once

#include <map>
#include <string>

namespace vopa {

// The byte counters of one network interface since it came up.
struct net_usage_stat {
  unsigned long long received = 0;
  unsigned long long sent = 0;
};

// Sets the entry of every interface that is not a loopback to its current
// counters; other entries stay. When the counters cannot be read the map
// stays as it was.
void net_usage_stats(std::map<std::string, net_usage_stat>& stats);

}  // namespace vopa
