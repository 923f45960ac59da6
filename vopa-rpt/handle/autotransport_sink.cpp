/*
 * Passes the multiplexer's events on to a caller's C callbacks while the sink is armed. Events
 * that have a callback take the big lock, return when the pointer is null, and otherwise call it
 * through notify_sink. arm, destroy and broken replace the whole callback set under the same lock,
 * so an event finds either a complete set or an empty one.
 */
#include "handle/autotransport_sink.h"

#include "runtime/big_lock.h"
#include "runtime/notify_sink.h"
#include "transport/auto_transport.h"

namespace {

constexpr const char* area = vopa::AutoTransport::log_area;

}  // namespace

autotransport_sink::~autotransport_sink() {
  // A destructor must not let an exception out, and taking the lock may throw.
  try {
    vopa::big_lock_guard lock;
    if (m_callbacks.broken) m_callbacks = callbacks();
  } catch (...) {
  }
}

bool autotransport_sink::arm(const callbacks& armed) {
  vopa::big_lock_guard lock;
  // Tested under the lock that broken also takes: a break either came earlier and is seen here, or
  // comes later and finds the callbacks in place.
  if (m_ended) return false;
  m_callbacks = armed;
  return true;
}

void autotransport_sink::destroy() {
  vopa::big_lock_guard lock;
  // Later events find null pointers and return. m_ended is left alone, so the sink can be armed
  // again unless the connection has broken.
  m_callbacks = callbacks();
}

void autotransport_sink::queue_empty() {
  vopa::big_lock_guard lock;
  if (!m_callbacks.queue_empty) return;
  vopa::notify_sink(area, [&] { m_callbacks.queue_empty(m_callbacks.user); });
}

void autotransport_sink::broken() {
  vopa::big_lock_guard lock;
  // Set even when no callback is there, so that a break before arm is remembered and makes arm
  // return false.
  m_ended = true;
  if (!m_callbacks.broken) return;
  // Emptied first: whatever the callback does, nothing of this connection
  // reaches the caller after it.
  const callbacks last = m_callbacks;
  m_callbacks = callbacks();
  // Calls through the copy, as the member is already empty.
  vopa::notify_sink(area, [&] { last.broken(last.user); });
}

void autotransport_sink::received(long long channel, vopa::netbuf& data) {
  vopa::big_lock_guard lock;
  if (!m_callbacks.received) return;
  vopa::notify_sink(area, [&] { m_callbacks.received(m_callbacks.user, channel, data.get_ptr()); });
}

void autotransport_sink::channel_error(long long channel, std::string text) {
  vopa::big_lock_guard lock;
  if (!m_callbacks.channel_error) return;
  vopa::notify_sink(area,
                    [&] { m_callbacks.channel_error(m_callbacks.user, channel, text.c_str()); });
}

void autotransport_sink::channel_closed(long long channel) {
  vopa::big_lock_guard lock;
  if (!m_callbacks.channel_closed) return;
  vopa::notify_sink(area, [&] { m_callbacks.channel_closed(m_callbacks.user, channel); });
}

void autotransport_sink::pong(const vopa::netbuf& payload) {
  vopa::big_lock_guard lock;
  if (!m_callbacks.pong) return;
  vopa::notify_sink(area, [&] { m_callbacks.pong(m_callbacks.user, payload.get_ptr()); });
}

void autotransport_sink::traffic(long long, long long) {}

bool autotransport_sink::service_address(const std::string&, const std::string&) { return true; }
