/*
 * Queues the handler's bytes from any thread until the serving thread takes them. queue() adds to
 * m_items and wakes the attached connection; write_turn() empties the queue through take().
 * m_mutex guards all the changing state, and m_held follows the bytes in m_items, which is what
 * the waiters are measured against.
 */
#include "tools/relay/stream_outbox.h"

#include "tools/relay/connection_io.h"

namespace standin {

void stream_outbox::queue(std::string bytes, bool framed) {
  std::lock_guard<std::mutex> hold(m_mutex);
  if (m_closing || bytes.empty()) return;
  m_held += bytes.size();
  m_items.push_back({std::move(bytes), framed});
  if (m_io) m_io->wake();
}

std::size_t stream_outbox::held_bytes() const {
  std::lock_guard<std::mutex> hold(m_mutex);
  return m_held;
}

void stream_outbox::when_held_at_most(std::size_t most, std::function<void()> then) {
  {
    std::lock_guard<std::mutex> hold(m_mutex);
    if (!m_ended && m_held > most) {
      m_waiters.push_back({most, std::move(then)});
      return;
    }
  }
  // Runs without the lock, since `then` may call send(), which locks m_mutex again.
  then();
}

void stream_outbox::collect_due(std::vector<std::function<void()>>& due) {
  std::erase_if(m_waiters, [&](waiter& each) {
    if (!m_ended && m_held > each.most) return false;
    due.push_back(std::move(each.then));
    return true;
  });
}

void stream_outbox::close() {
  std::lock_guard<std::mutex> hold(m_mutex);
  m_closing = true;
  if (m_io) m_io->wake();
}

void stream_outbox::attach(connection_io& io) {
  std::lock_guard<std::mutex> hold(m_mutex);
  m_io = &io;
  // Bytes queued while no connection was attached woke nobody, so the new one is woken for them.
  if (m_closing || !m_items.empty()) m_io->wake();
}

void stream_outbox::detach(connection_io& io) {
  // Wakes happen under the same mutex, so once this returns no wake of `io` is still running.
  std::lock_guard<std::mutex> hold(m_mutex);
  if (m_io == &io) m_io = nullptr;
}

void stream_outbox::take(std::deque<item>& into, std::size_t limit) {
  std::vector<std::function<void()>> due;
  {
    std::lock_guard<std::mutex> hold(m_mutex);
    while (!m_items.empty()) {
      item& front = m_items.front();
      // With a limit of 10 and a queue of 6 framed, 3 unframed and 8 framed bytes, this takes the
      // 6, the 3 and 4 of the 8; m_held falls from 17 to 4.
      if (front.framed) {
        if (limit == 0) break;
        if (front.bytes.size() > limit) {
          into.push_back({front.bytes.substr(0, limit), true});
          front.bytes.erase(0, limit);
          m_held -= limit;
          break;
        }
        limit -= front.bytes.size();
      }
      m_held -= front.bytes.size();
      into.push_back(std::move(front));
      m_items.pop_front();
    }
    collect_due(due);
  }
  for (const std::function<void()>& then : due) then();
}

bool stream_outbox::finished() const {
  std::lock_guard<std::mutex> hold(m_mutex);
  return m_closing && m_items.empty();
}

void stream_outbox::end() {
  std::vector<std::function<void()>> due;
  {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_closing = true;
    // Set before collect_due(), which then releases the waiters whatever their bound.
    m_ended = true;
    m_items.clear();
    m_held = 0;
    collect_due(due);
  }
  for (const std::function<void()>& then : due) then();
}

}  // namespace standin

namespace standin {

void stream_outbox::write_turn(connection_io& io, std::size_t chunk,
                               const std::function<void(const std::deque<item>&)>& write) {
  // The size is checked between chunks, so a turn can pass write_turn_bytes by part of its last
  // chunk.
  for (std::size_t written = 0; written < write_turn_bytes;) {
    std::deque<item> items;
    take(items, chunk);
    if (items.empty()) return;
    write(items);
    for (const item& each : items) written += each.bytes.size();
  }
  if (held_bytes() > 0) io.wake();
}

}  // namespace standin
