/*
 * One connection is served as a plain byte stream by a loop that writes what the session has
 * queued, then reads and delivers what came in.
 */
#include "tools/relay/raw_endpoint.h"

#include <deque>

#include "tools/relay/connection_io.h"
#include "tools/relay/stream_session.h"

namespace standin {

void serve_raw(connection_io& io, std::string first_bytes, const stream_handler_factory& make) {
  stream_session session("raw", make);
  outbox_attachment attached(session.outbox(), io);
  // Bytes already read from the connection are delivered before the first read, so the handler
  // sees the stream from its start.
  session.deliver(first_bytes);
  session.end_head_deadline(io);
  std::string received;
  for (;;) {
    session.outbox().write_turn(io, stream_outbox::write_chunk,
                                [&](const std::deque<stream_outbox::item>& items) {
                                  for (const stream_outbox::item& item : items)
                                    io.write_all(item.bytes);
                                });
    // Tested after the write turn, so bytes queued before the handler closed the stream get their
    // turn to be written.
    if (session.outbox().finished()) return;
    received.clear();
    if (io.read_some(received) == connection_io::wait_result::closed) return;
    session.deliver(received);
    session.end_head_deadline(io);
  }
}

}  // namespace standin
