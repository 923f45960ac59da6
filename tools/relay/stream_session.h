#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "tools/relay/stream_handler.h"
#include "tools/relay/stream_outbox.h"

namespace standin {

class connection_io;

// One tunnelled stream on the relay's side: its handler, made when the
// stream begins, and the outbox that carries the handler's bytes to the
// client. Calls into the handler are serialised, whichever connection
// thread makes them; the stream ends once, at the latest on destruction.
class stream_session {
 public:
  // Makes the handler (an echo_handler when `make` is empty) and opens it.
  stream_session(std::string endpoint, const stream_handler_factory& make);
  ~stream_session();
  stream_session(const stream_session&) = delete;
  stream_session& operator=(const stream_session&) = delete;

  stream_outbox& outbox() { return *m_outbox; }

  void deliver(std::string_view bytes);
  void deliver_pong(std::string_view payload);
  // The handler's head_pending(); false once the stream has ended.
  bool head_pending();
  // Clears the connection's head deadline once the handler has its head.
  void end_head_deadline(connection_io& io);
  // Drops what is still queued and tells the handler; later calls do
  // nothing.
  void end();

 private:
  std::shared_ptr<stream_outbox> m_outbox;
  std::shared_ptr<stream_handler> m_handler;
  std::mutex m_calls;
  bool m_ended = false;
};

}  // namespace standin
