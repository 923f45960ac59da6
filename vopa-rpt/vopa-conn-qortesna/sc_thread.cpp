/*
 * Repeats the channel's reconnect_pass() on a detached thread until a pass returns false, holding
 * the channel throughout.
 */
#include "vopa-conn-qortesna/sc_thread.h"

#include <utility>

namespace vopa {

sc_thread::sc_thread(object<rptSafeChannel> channel)
    : thread(true, std::string(), 0), m_channel(std::move(channel)) {
  detach(normal);
}

sc_thread::~sc_thread() = default;

void sc_thread::run() {
  while (m_channel->reconnect_pass()) {
  }
}

}  // namespace vopa
