#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tools/relay/stream_handler.h"

namespace standin {

class connection_io;

// The tunnel_stream that endpoints hand to handlers: a queue of bytes for
// the client that the serving thread drains. Whatever is queued wakes the
// connection currently attached, so the thread can write it out; a GET/POST
// session attaches each GET connection in turn.
class stream_outbox final : public tunnel_stream {
 public:
  struct item {
    std::string bytes;
    bool framed;  // false for send_unframed
  };

  explicit stream_outbox(std::string endpoint) : m_endpoint(std::move(endpoint)) {}

  void send(std::string bytes) override { queue(std::move(bytes), true); }
  void send_unframed(std::string bytes) override { queue(std::move(bytes), false); }
  void close() override;
  std::string endpoint() const override { return m_endpoint; }
  std::size_t held_bytes() const override;
  void when_held_at_most(std::size_t most, std::function<void()> then) override;

  // The connection to wake from now on, in place of any other.
  void attach(connection_io& io);
  // Stops waking `io`, unless another connection has been attached since.
  void detach(connection_io& io);
  // Takes queued items from the front: framed bytes up to `limit` (the last
  // item may be cut), and every unframed item before the first framed byte
  // beyond it. Waiters whose bound is met afterwards are called.
  void take(std::deque<item>& into, std::size_t limit = std::numeric_limits<std::size_t>::max());
  // What an endpoint that writes to a socket takes at a time by default, so
  // that what it holds beyond held_bytes() stays small, and at most per
  // turn, so that it reads its client between turns however much is queued
  // for it.
  static constexpr std::size_t write_chunk = 256 * 1024;
  static constexpr std::size_t write_turn_bytes = 1024 * 1024;
  // One turn of the serving loop's writing: takes chunks of at most `chunk`
  // framed bytes and hands each to `write` until the outbox is empty or the
  // turn is over; when bytes are left, wakes `io`, so that its next read
  // does not wait for the client.
  void write_turn(connection_io& io, std::size_t chunk,
                  const std::function<void(const std::deque<item>&)>& write);
  // close() was called and everything queued before it has been taken.
  bool finished() const;
  // Drops what is queued and every later send: the stream is over.
  void end();

 private:
  struct waiter {
    std::size_t most;
    std::function<void()> then;
  };

  void queue(std::string bytes, bool framed);
  // Moves the waiters whose bound is met (all of them once the stream is
  // over) into `due`; m_mutex held.
  void collect_due(std::vector<std::function<void()>>& due);

  const std::string m_endpoint;
  mutable std::mutex m_mutex;
  std::deque<item> m_items;
  std::size_t m_held = 0;  // bytes of m_items
  std::vector<waiter> m_waiters;
  bool m_ended = false;
  connection_io* m_io = nullptr;
  bool m_closing = false;
};

// Keeps a connection attached to an outbox for the life of a scope.
class outbox_attachment {
 public:
  outbox_attachment(stream_outbox& outbox, connection_io& io) : m_outbox(outbox), m_io(io) {
    m_outbox.attach(m_io);
  }
  ~outbox_attachment() { m_outbox.detach(m_io); }
  outbox_attachment(const outbox_attachment&) = delete;
  outbox_attachment& operator=(const outbox_attachment&) = delete;

 private:
  stream_outbox& m_outbox;
  connection_io& m_io;
};

}  // namespace standin
