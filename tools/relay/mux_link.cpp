/*
 * Sends a stream's bytes in frames, directly or through TLS. A secure send frames the bytes for
 * their own channel and feeds those frames to the TLS session, whose records flush_tls frames once
 * more for channel 1. send and receive_tls take m_mutex, which the private helpers need held, so a
 * helper must not call either.
 */
#include "tools/relay/mux_link.h"

#include <algorithm>

#include "tools/relay/mux_frame.h"
#include "tools/relay/mux_tls_channel.h"
#include "tools/relay/stream_handler.h"

namespace standin {

// The TLS channel's session is made with the link, so its handshake can
// begin with the first channel-1 frame.
mux_link::mux_link(std::shared_ptr<tunnel_stream> stream, const tls_server& server)
    : m_stream(std::move(stream)), m_tls(std::make_unique<mux_tls_channel>(server)) {}

// Defined here because the unique_ptr needs mux_tls_channel complete.
mux_link::~mux_link() = default;

void mux_link::send(std::uint64_t channel, std::string_view bytes, bool secure) {
  std::lock_guard<std::mutex> hold(m_mutex);
  if (!secure) {
    send_frames(channel, bytes);
    return;
  }
  const std::size_t most = max_mux_payload(channel);
  // Tested at the end so that empty bytes still make a frame.
  do {
    const std::string_view piece = bytes.substr(0, most);
    m_tls->send(encode_mux_frame(channel, piece));
    bytes.remove_prefix(piece.size());
  } while (!bytes.empty());
  flush_tls();
}

std::string mux_link::receive_tls(std::string_view records) {
  std::lock_guard<std::mutex> hold(m_mutex);
  std::string plaintext = m_tls->receive(records);
  // Flushed even when no plaintext came out, as during the handshake.
  flush_tls();
  return plaintext;
}

std::size_t mux_link::held_bytes() const { return m_stream->held_bytes(); }

// Called without m_mutex: `then` may run at once on this thread, and a send from it would deadlock
// on the lock.
void mux_link::when_held_at_most(std::size_t most, std::function<void()> then) {
  m_stream->when_held_at_most(most, std::move(then));
}

void mux_link::send_frames(std::uint64_t channel, std::string_view bytes) {
  const std::size_t most = max_mux_payload(channel);
  do {
    const std::string_view piece = bytes.substr(0, most);
    m_stream->send(encode_mux_frame(channel, piece));
    bytes.remove_prefix(piece.size());
  } while (!bytes.empty());
}

void mux_link::flush_tls() {
  for (const std::string& records : m_tls->take_output(max_mux_payload(1)))
    m_stream->send(encode_mux_frame(1, records));
}

}  // namespace standin
