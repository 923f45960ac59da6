/*
 * Works out how many descriptors a relay may need and raises the process's soft limit to such a
 * number when it is lower.
 */
#include "tools/relay/descriptor_limit.h"

#include <sys/resource.h>

#include <string>

#include "base/exception.h"
#include "tools/relay/connection_io.h"
#include "tools/relay/refused_connections.h"

namespace standin {
namespace {

// Listeners, the state, the standard streams, files being served.
constexpr int margin = 128;

}  // namespace

int descriptors_needed(int max_connections) {
  // Only the first term grows with the connections; the refused ones and the margin are fixed.
  return max_connections * connection_io::descriptors +
         static_cast<int>(refused_connections::default_most_kept) + margin;
}

void ensure_descriptor_limit(int needed) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
    throw vopa::exception::system_error("qortesna-relay", "getrlimit");
  const rlim_t wanted = static_cast<rlim_t>(needed);
  // Unlimited is a special value, so it is tested by itself and not by its size.
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted) return;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted)
    throw vopa::exception("--max-connections needs " + std::to_string(needed) +
                          " file descriptors, but the process may open at most " +
                          std::to_string(limit.rlim_max) + " (ulimit -Hn)");
  // The hard limit goes back as it was read, so raising the soft one needs no privilege.
  limit.rlim_cur = wanted;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
    throw vopa::exception::system_error("qortesna-relay", "setrlimit");
}

}  // namespace standin
