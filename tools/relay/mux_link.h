#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace standin {

class mux_tls_channel;
class tls_server;
class tunnel_stream;

// The sending side of one MUXV2 stream, shared by the stream's session and
// every handle of its channels, which may send from any thread: it frames
// bytes, runs them through the TLS channel 1 when asked, and queues the
// frames on the stream. One lock keeps the TLS records of two senders from
// interleaving and the TLS session's input and output apart.
class mux_link {
 public:
  mux_link(std::shared_ptr<tunnel_stream> stream, const tls_server& server);
  ~mux_link();
  mux_link(const mux_link&) = delete;
  mux_link& operator=(const mux_link&) = delete;

  // The bytes on the channel, plain or inside channel 1, in frames of at
  // most the bound (empty bytes: one empty frame). Channel 1's own frames
  // end at TLS record boundaries.
  void send(std::uint64_t channel, std::string_view bytes, bool secure);
  // Takes the payload of a channel-1 frame from the client; returns the
  // plaintext it completes and sends the records TLS has to answer with.
  // Throws vopa::exception when the TLS session fails.
  std::string receive_tls(std::string_view records);
  // What the stream holds for the client (tunnel_stream).
  std::size_t held_bytes() const;
  void when_held_at_most(std::size_t most, std::function<void()> then);

 private:
  void send_frames(std::uint64_t channel, std::string_view bytes);  // m_mutex held
  void flush_tls();                                                 // m_mutex held

  std::mutex m_mutex;
  const std::shared_ptr<tunnel_stream> m_stream;
  const std::unique_ptr<mux_tls_channel> m_tls;
};

}  // namespace standin
