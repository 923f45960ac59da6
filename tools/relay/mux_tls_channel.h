#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tools/relay/byte_layer.h"

namespace standin {

class tls_server;
class tls_session;

// The server side of a MUXV2 stream's TLS channel 1: mbed TLS over memory
// buffers, fed the payloads of channel-1 frames and handing back the records
// to send in channel-1 frames.
class mux_tls_channel {
 public:
  // Throws vopa::exception when mbed TLS cannot set the session up.
  explicit mux_tls_channel(const tls_server& server);
  ~mux_tls_channel();
  mux_tls_channel(const mux_tls_channel&) = delete;
  mux_tls_channel& operator=(const mux_tls_channel&) = delete;

  // Takes records from the client (any split, empty included) and returns
  // the plaintext they complete. Throws vopa::exception when the TLS session
  // fails or the client ends it.
  std::string receive(std::string_view records);
  // Encrypts plaintext for the client; before the handshake is over it
  // waits and goes out when the handshake ends.
  void send(std::string_view plaintext);
  // The records produced so far, in pieces of at most `limit` bytes that
  // end at record boundaries, so each fits one frame.
  std::vector<std::string> take_output(std::size_t limit);
  bool established() const { return m_established; }

 private:
  // The layer below the TLS session: what receive() was given, and what
  // the session writes.
  class memory_layer final : public byte_layer {
   public:
    result read(char* data, std::size_t size) override;
    result write(const char* data, std::size_t size) override;
    std::string input;
    std::string output;
  };

  void write_plaintext(std::string_view plaintext);

  memory_layer m_below;
  std::unique_ptr<tls_session> m_session;
  bool m_established = false;
  std::string m_waiting;  // plaintext sent before the handshake was over
};

}  // namespace standin
