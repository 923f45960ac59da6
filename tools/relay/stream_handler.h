#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace standin {

// The relay's side of one tunnelled byte stream: a raw connection, a
// WebSocket connection, or a GET/POST session with its chain of requests.
class tunnel_stream {
 public:
  virtual ~tunnel_stream() = default;

  // Queues bytes for the client, in order. Any thread; never waits for the
  // network. Dropped once the stream has ended or close() was called.
  virtual void send(std::string bytes) = 0;
  // Queues bytes that go on the connection exactly as they are, outside the
  // endpoint's framing, in order with send(): hand-made WebSocket frames
  // (ping, close, fragments, text); on the GET/POST endpoint, bytes on the
  // current GET connection that do not count toward its "Content-Length"
  // (bytes queued right after a body's last byte follow it on the same
  // connection). The same as send() on the raw endpoint.
  virtual void send_unframed(std::string bytes) = 0;
  // Ends the stream once the queued bytes are out: the raw endpoint closes
  // the connection, the WebSocket endpoint sends a close frame (1000) and
  // closes, the GET/POST endpoint closes the session's connections and
  // answers its later requests with 404.
  virtual void close() = 0;
  // "raw", "websocket" or "getpost".
  virtual std::string endpoint() const = 0;
  // Bytes queued for the client and not yet taken for writing.
  virtual std::size_t held_bytes() const { return 0; }
  // Calls `then` once held_bytes() is at most `most` or the stream has
  // ended: at once when it already is, else on the thread that takes the
  // bytes. `then` must not wait.
  virtual void when_held_at_most(std::size_t most, std::function<void()> then) {
    (void)most;
    then();
  }
};

// What happens to the tunnelled byte stream. The stand-in makes one handler
// per stream and calls it on the thread that serves the stream, one call at a
// time.
class stream_handler {
 public:
  virtual ~stream_handler() = default;

  // Before the first bytes. The handler may keep the stream and send on it
  // later from any thread.
  virtual void opened(const std::shared_ptr<tunnel_stream>& stream) { (void)stream; }
  // Bytes from the client, in order.
  virtual void received(tunnel_stream& stream, std::string_view bytes) = 0;
  // A WebSocket pong from the client.
  virtual void received_pong(std::string_view payload) { (void)payload; }
  // Whether the handler still waits for the rest of its protocol's head (a
  // "MUXV2 " or "RQ " request that has not ended yet): until then the
  // connection keeps its head deadline, so a client that sends the first
  // bytes of a head and then nothing does not hold its place for ever.
  virtual bool head_pending() const { return false; }
  // The stream is over: the client closed, the connection failed, close()
  // was done, or the stand-in stops. Nothing is called after it.
  virtual void closed() {}
};

using stream_handler_factory = std::function<std::shared_ptr<stream_handler>()>;

// Sends every received byte straight back.
class echo_handler : public stream_handler {
 public:
  void received(tunnel_stream& stream, std::string_view bytes) override;
};

// Keeps what the client sent and lets the test wait for it and answer
// through the stream. Meant for one stream: a factory that hands the same
// handler to a second stream makes it record both.
class recording_handler : public stream_handler {
 public:
  static constexpr std::chrono::milliseconds default_wait{10000};

  void opened(const std::shared_ptr<tunnel_stream>& stream) override;
  void received(tunnel_stream& stream, std::string_view bytes) override;
  void received_pong(std::string_view payload) override;
  void closed() override;

  // The stream once it has opened; null when it does not open in time.
  std::shared_ptr<tunnel_stream> wait_opened(std::chrono::milliseconds limit = default_wait);
  // Every byte received so far, once there are at least `count` or the
  // limit has passed.
  std::string wait_for_bytes(std::size_t count, std::chrono::milliseconds limit = default_wait);
  // Payloads of the pongs so far, once there are at least `count` or the
  // limit has passed.
  std::vector<std::string> wait_for_pongs(std::size_t count,
                                          std::chrono::milliseconds limit = default_wait);
  bool wait_closed(std::chrono::milliseconds limit = default_wait);

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::shared_ptr<tunnel_stream> m_stream;
  std::string m_bytes;
  std::vector<std::string> m_pongs;
  bool m_closed = false;
};

}  // namespace standin
