#include "vopa-conn-qortesna/safe_channel_sink_proxy.h"

#include <utility>

#include "runtime/big_lock.h"
#include "vopa-conn-qortesna/rpt_safe_channel.h"

namespace vopa {

safe_channel_sink_proxy::safe_channel_sink_proxy(object<rptSafeChannel> owner,
                                                 unsigned long long generation)
    : m_owner(std::move(owner)), m_generation(generation) {}

safe_channel_sink_proxy::~safe_channel_sink_proxy() = default;

void safe_channel_sink_proxy::install() {
  big_lock_guard lock;
  if (m_phase != phase::waiting) return;
  m_phase = phase::installed;
  std::vector<event> kept;
  kept.swap(m_kept);
  // An event may retire this proxy (a break, a refused handshake): the rest
  // is then dropped like any later event.
  for (const event& e : kept) {
    if (m_phase != phase::installed) break;
    pass(e);
  }
}

void safe_channel_sink_proxy::retire() {
  object<rptSafeChannel> owner;
  {
    big_lock_guard lock;
    m_phase = phase::retired;
    m_kept.clear();
    owner.swap(m_owner);
  }
}

void safe_channel_sink_proxy::received(const netbuf& data) {
  arrive(event{kind::received, 0, data});
}

void safe_channel_sink_proxy::broken() { arrive(event{kind::broken, 0, netbuf()}); }

// The two events of every packet go straight on while installed, without
// the copy an event would take.
void safe_channel_sink_proxy::queue_empty() {
  big_lock_guard lock;
  if (m_phase != phase::installed) {
    arrive(event{kind::queue_empty, 0, netbuf()});
    return;
  }
  if (const object<rptSafeChannel> owner = m_owner) owner->queue_empty();
}

void safe_channel_sink_proxy::received_channel(int sub_channel, const netbuf& data) {
  big_lock_guard lock;
  if (m_phase != phase::installed) {
    arrive(event{kind::channel, sub_channel, data});
    return;
  }
  if (const object<rptSafeChannel> owner = m_owner) owner->received_channel(sub_channel, data);
}

void safe_channel_sink_proxy::arrive(event e) {
  big_lock_guard lock;
  switch (m_phase) {
    case phase::waiting:
      m_kept.push_back(std::move(e));
      return;
    case phase::installed:
      pass(e);
      return;
    case phase::retired:
      return;
  }
}

void safe_channel_sink_proxy::pass(const event& e) {
  // The owner may retire this proxy while handling the event.
  const object<rptSafeChannel> owner = m_owner;
  if (!owner) return;
  switch (e.what) {
    case kind::received:
      owner->received(e.data);
      return;
    case kind::broken:
      owner->broken();
      return;
    case kind::queue_empty:
      owner->queue_empty();
      return;
    case kind::channel:
      owner->received_channel(e.sub_channel, e.data);
      return;
  }
}

}  // namespace vopa
