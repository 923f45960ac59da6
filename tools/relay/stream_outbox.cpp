#include "tools/relay/stream_outbox.h"

#include "tools/relay/connection_io.h"

namespace standin {

void stream_outbox::queue(std::string bytes, bool framed) {
  std::lock_guard<std::mutex> hold(m_mutex);
  if (m_closing || bytes.empty()) return;
  m_items.push_back({std::move(bytes), framed});
  if (m_io) m_io->wake();
}

void stream_outbox::close() {
  std::lock_guard<std::mutex> hold(m_mutex);
  m_closing = true;
  if (m_io) m_io->wake();
}

void stream_outbox::attach(connection_io& io) {
  std::lock_guard<std::mutex> hold(m_mutex);
  m_io = &io;
  if (m_closing || !m_items.empty()) m_io->wake();
}

void stream_outbox::detach(connection_io& io) {
  std::lock_guard<std::mutex> hold(m_mutex);
  if (m_io == &io) m_io = nullptr;
}

void stream_outbox::take(std::deque<item>& into, std::size_t limit) {
  std::lock_guard<std::mutex> hold(m_mutex);
  while (!m_items.empty()) {
    item& front = m_items.front();
    if (front.framed) {
      if (limit == 0) return;
      if (front.bytes.size() > limit) {
        into.push_back({front.bytes.substr(0, limit), true});
        front.bytes.erase(0, limit);
        return;
      }
      limit -= front.bytes.size();
    }
    into.push_back(std::move(front));
    m_items.pop_front();
  }
}

bool stream_outbox::finished() const {
  std::lock_guard<std::mutex> hold(m_mutex);
  return m_closing && m_items.empty();
}

void stream_outbox::end() {
  std::lock_guard<std::mutex> hold(m_mutex);
  m_closing = true;
  m_items.clear();
}

}  // namespace standin
