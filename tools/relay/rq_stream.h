#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "tools/relay/stream_handler.h"

namespace standin {

// The relay's side of one reconnect-queue stream: what outlives the
// connections that carry it. The relay's inner working is not known here;
// this is the simplest thing that does what the client's queue needs:
// - data packets from the client are counted (that count is the "State" of
//   the handshake answer) and their payloads go, in order, to the inner
//   handler, which sees one byte stream over all connections;
// - what the inner handler sends becomes numbered data packets (at most
//   rq_frame::max_data bytes each), kept until the client acknowledges them
//   and sent on the connection attached at the time;
// - a connection that attaches with the client's count of packets it has
//   received drops those and gets every later one again, in order, right
//   after its handshake answer.
// One connection is attached at a time; a newer one replaces it, the old
// one is closed and whatever it still delivers is ignored. Every call is
// safe from any thread; calls into the inner handler are serialised.
class rq_stream : public std::enable_shared_from_this<rq_stream> {
 public:
  using clock = std::chrono::steady_clock;

  // `changed` is told when the stream may have become due to end: its
  // connection ended, or its inner handler closed it. `key` is the client's,
  // kept only to be found again. A new stream is not yet waiting: it is
  // made for the connection that attaches first.
  rq_stream(int number, int connection, std::string key, std::function<void()> changed);
  ~rq_stream();
  rq_stream(const rq_stream&) = delete;
  rq_stream& operator=(const rq_stream&) = delete;

  // Opens the inner handler on the stream.
  void start(std::shared_ptr<stream_handler> inner);

  int number() const { return m_number; }
  // The relay's number of the connection that began the stream.
  int connection() const { return m_connection; }
  const std::string& key() const { return m_key; }

  // Attaches a connection whose client has received `client_state` data
  // packets: it gets `answer(received)` first (received: the packets the
  // relay has received on the stream), then the packets after
  // client_state, whose number goes to `resent`. Returns the attachment's
  // number for the calls below, or none (nothing sent) when client_state is
  // below what the client already acknowledged or above what the relay has
  // sent, or the stream has ended.
  std::optional<std::uint64_t> attach(const std::shared_ptr<tunnel_stream>& connection,
                                      std::uint64_t client_state,
                                      const std::function<std::string(std::uint64_t)>& answer,
                                      std::size_t& resent);

  enum class delivery {
    taken,    // counted and given to the inner handler
    cut,      // the same, and it was the packet to cut after
    ignored,  // the attachment is not the current one, or the stream ended
  };
  // One data packet from the client on the attachment.
  delivery deliver(std::uint64_t attachment, std::string_view payload, std::uint64_t cut_after);
  // Sends the relay's acknowledgement on the attachment when it has
  // received packets since the last one.
  void acknowledge(std::uint64_t attachment);
  // The client has received `count` packets: they are dropped. False (and
  // nothing changes) when count is above what was sent or below what the
  // client acknowledged before.
  bool acknowledged(std::uint64_t attachment, std::uint64_t count);
  // The attachment's connection has ended; true when it was the current one
  // (the stream now waits for its client).
  bool detach(std::uint64_t attachment);

  // Since when the stream has had no connection; none while one is
  // attached.
  std::optional<clock::time_point> waiting_since() const;
  // The inner handler closed the stream: it ends once its connection has.
  bool closing() const;
  std::uint64_t received() const;

  // Ends the stream: the inner handler hears closed() and the attached
  // connection is closed. Later calls do nothing.
  void end();

 private:
  class inner_link;
  void send_packet(std::string_view bytes);
  void inner_closed();

  const int m_number;
  const int m_connection;
  const std::string m_key;
  const std::function<void()> m_changed;
  std::shared_ptr<inner_link> m_link;

  std::mutex m_calls;  // serialises calls into the inner handler
  std::shared_ptr<stream_handler> m_inner;

  mutable std::mutex m_mutex;  // guards what follows
  std::shared_ptr<tunnel_stream> m_attached;
  std::uint64_t m_attachment = 0;
  std::optional<clock::time_point> m_waiting_since;
  std::uint64_t m_received = 0;
  std::uint64_t m_acknowledged_to_client = 0;  // the count in the last acknowledgement sent
  std::deque<std::string> m_unacknowledged;    // framed, numbered m_acked + 1 on
  std::uint64_t m_acked = 0;                   // packets the client confirmed
  std::uint64_t m_last = 0;                    // packets made so far
  std::uint64_t m_bytes_since_request = 0;
  bool m_closing = false;
  bool m_ended = false;
};

}  // namespace standin
