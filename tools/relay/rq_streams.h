#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tools/relay/relay_event.h"
#include "tools/relay/rq_settings.h"
#include "tools/relay/stream_handler.h"

namespace standin {

class rq_stream;

// What a client's RQ handshake asks for.
struct rq_request {
  std::string key;
  std::uint64_t state = 0;  // data packets the client has received on the key
  std::string lb;           // the "Lb" field as sent; empty when there is none
};

// The relay's RQ streams by key, and the connections that carry them.
//
// The handshake "RQ / HTTP/1.0" with "Key" and "State" (a decimal count)
// is answered:
// - for an unknown key with State 0: a new stream (or the knob's first
//   answer, which refuses it);
// - for an unknown key with a State above 0: 404;
// - for a key the relay keeps: its stream, resumed from the client's State
//   (404 with refuse_resume; 400, and the stream ends, when the State is
//   below what the client acknowledged or above what the relay sent);
// - a head that is no RQ request, or lacks the key or a decimal State: 400.
// Refusals carry "Content-Length: 0" and close the connection. The
// acceptance is "HTTP/1.0 200 OK", "Server: " with the address the client
// connected to (see rq_server_field) and "State: " with the data packets
// the relay has received on the key.
//
// Then the connection carries RQ frames (rq_frame.h): the relay
// acknowledges after every batch of data packets it reads, asks for the
// client's acknowledgement after every 64 KiB it sends, answers the
// client's requests and drops what the client acknowledges; an
// acknowledgement out of range ends the stream. A frame the reader refuses
// ends the connection, not the stream. A stream waits `keep` for its
// client after its connection ends, then ends; it ends too once its inner
// handler has closed it and its connection is gone.
//
// Events (no keys): "rq" per handshake with "answer" (the status), "state"
// (the client's), "stream" (its number, from 1) when there is one, "resume"
// "1" for a key the relay kept, for an accepted one "received" (the data
// packets the relay has received on the stream) and "resent" (the packets
// it sends again), and "lb" when sent; "rq-cut" with "stream"
// and "packets"; "rq-error" with "message" (and "stream"); "rq-end" with
// "stream" and "reason" ("expired", "closed", "refused resume", "bad state",
// "bad acknowledgement"). Events carry the number of the connection they
// happened on; the inner handler's events carry that of the connection that
// began the stream.
class rq_streams {
 public:
  // Makes the inner handler of a new stream, given the number of the
  // connection that began it.
  using inner_factory = std::function<std::shared_ptr<stream_handler>(int connection)>;

  rq_streams(rq_settings settings, inner_factory make_inner, event_listener events);
  // stop()
  ~rq_streams();
  rq_streams(const rq_streams&) = delete;
  rq_streams& operator=(const rq_streams&) = delete;

  // The knobs for handshakes and packets from now on.
  void set_knobs(const rq_knobs& knobs);
  rq_knobs knobs() const;

  // The handler of one RQ connection: `connection` is the relay's number of
  // it, `address` the address the client connected to.
  std::shared_ptr<stream_handler> connection_handler(int connection, std::string address);

  // Streams kept now.
  std::size_t size() const;
  // Ends every stream and refuses later handshakes with 503.
  void stop();

 private:
  class connection;
  friend class connection;

  struct outcome {
    int status = 0;
    std::shared_ptr<rq_stream> stream;  // when accepted
    std::uint64_t attachment = 0;
  };
  outcome handshake(const rq_request& request, int connection, const std::string& answer_server,
                    const std::shared_ptr<tunnel_stream>& tunnel);
  // Takes the stream out and ends it, telling why.
  void finish(const std::shared_ptr<rq_stream>& stream, int connection, const std::string& reason);
  void wake();
  void reap_loop();
  void emit(relay_event event);

  const std::chrono::milliseconds m_keep;
  const inner_factory m_make_inner;
  const event_listener m_events;

  mutable std::mutex m_mutex;  // guards what follows
  std::condition_variable m_changed;
  rq_knobs m_knobs;
  std::map<std::string, std::shared_ptr<rq_stream>> m_streams;
  int m_numbers = 0;
  bool m_stopping = false;
  std::thread m_reaper;  // started with the first stream
};

}  // namespace standin
