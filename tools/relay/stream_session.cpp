/*
 * Ties one handler to one outbox and passes the client's bytes and pongs to it. m_calls is held
 * during those calls, so a handler must not call back into its session from them; sending on the
 * outbox is fine, as that has its own lock.
 */
#include "tools/relay/stream_session.h"

#include <optional>

#include "tools/relay/connection_io.h"

namespace standin {

stream_session::stream_session(std::string endpoint, const stream_handler_factory& make)
    : m_outbox(std::make_shared<stream_outbox>(std::move(endpoint))),
      m_handler(make ? make() : std::make_shared<echo_handler>()) {
  // A factory may also return null; the echo handler then takes its place.
  if (!m_handler) m_handler = std::make_shared<echo_handler>();
  m_handler->opened(m_outbox);
}

stream_session::~stream_session() { end(); }

void stream_session::deliver(std::string_view bytes) {
  std::lock_guard<std::mutex> hold(m_calls);
  if (!m_ended && !bytes.empty()) m_handler->received(*m_outbox, bytes);
}

bool stream_session::head_pending() {
  std::lock_guard<std::mutex> hold(m_calls);
  return !m_ended && m_handler->head_pending();
}

void stream_session::end_head_deadline(connection_io& io) {
  if (!head_pending()) io.set_deadline(std::nullopt);
}

void stream_session::deliver_pong(std::string_view payload) {
  std::lock_guard<std::mutex> hold(m_calls);
  if (!m_ended) m_handler->received_pong(payload);
}

void stream_session::end() {
  std::lock_guard<std::mutex> hold(m_calls);
  if (m_ended) return;
  m_ended = true;
  // The outbox ends first, so whatever the handler sends from closed() is dropped.
  m_outbox->end();
  m_handler->closed();
}

}  // namespace standin
