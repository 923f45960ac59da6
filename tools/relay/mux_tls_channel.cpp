/*
 * Runs a TLS server session without a socket: the session reads from and writes to two strings in
 * m_below. receive() adds the peer's records to the input, drives the handshake and then decrypts,
 * while send() encrypts or, before the handshake is done, queues. Both may leave records in the
 * output, so the caller needs take_output() after either, handshake replies included.
 */
#include "tools/relay/mux_tls_channel.h"

#include <algorithm>
#include <utility>
#include <cstring>

#include "base/exception.h"
#include "tools/relay/tls_server.h"

namespace standin {
namespace {

// A TLS record: type, version (2 bytes), length (2 bytes), then the body.
constexpr std::size_t record_header = 5;

[[noreturn]] void tls_failed(const char* what) {
  vopa::exception e = vopa::exception::function("mux_tls_channel");
  e.stream() << ": " << what;
  throw e;
}

}  // namespace

byte_layer::result mux_tls_channel::memory_layer::read(char* data, std::size_t size) {
  // An empty buffer means that more records have to come, not that the peer has closed, so the
  // next receive() can carry on.
  if (input.empty()) return {status::want_read, 0};
  const std::size_t part = std::min(size, input.size());
  std::memcpy(data, input.data(), part);
  input.erase(0, part);
  return {status::ok, part};
}

byte_layer::result mux_tls_channel::memory_layer::write(const char* data, std::size_t size) {
  output.append(data, size);
  return {status::ok, size};
}

mux_tls_channel::mux_tls_channel(const tls_server& server)
    : m_session(std::make_unique<tls_session>(server, m_below, std::string())) {}

// Defaulted here because the header only declares tls_session, and unique_ptr needs the full type
// to delete it.
mux_tls_channel::~mux_tls_channel() = default;

std::string mux_tls_channel::receive(std::string_view records) {
  m_below.input.append(records);
  if (!m_established) {
    switch (m_session->handshake()) {
      case byte_layer::status::ok:
        m_established = true;
        // No return follows: the input that ended the handshake may already hold application
        // records, which the loop below reads.
        write_plaintext(std::exchange(m_waiting, {}));
        break;
      case byte_layer::status::want_read:
      case byte_layer::status::want_write:
        return "";
      case byte_layer::status::closed:
        tls_failed("handshake failed");
    }
  }
  std::string plaintext;
  char chunk[16384];
  for (;;) {
    const byte_layer::result got = m_session->read(chunk, sizeof chunk);
    if (got.state == byte_layer::status::ok) {
      plaintext.append(chunk, got.bytes);
      continue;
    }
    if (got.state == byte_layer::status::closed) tls_failed("session ended");
    return plaintext;
  }
}

void mux_tls_channel::send(std::string_view plaintext) {
  if (m_established)
    write_plaintext(plaintext);
  else
    m_waiting.append(plaintext);
}

void mux_tls_channel::write_plaintext(std::string_view plaintext) {
  while (!plaintext.empty()) {
    const byte_layer::result done = m_session->write(plaintext.data(), plaintext.size());
    if (done.state != byte_layer::status::ok) tls_failed("write failed");
    plaintext.remove_prefix(done.bytes);
  }
}

std::vector<std::string> mux_tls_channel::take_output(std::size_t limit) {
  std::vector<std::string> pieces;
  const std::string& out = m_below.output;
  std::size_t start = 0;  // of the piece being gathered
  std::size_t end = 0;    // of the last whole record in it
  while (end + record_header <= out.size()) {
    const std::size_t body = (static_cast<unsigned char>(out[end + 3]) << 8) |
                             static_cast<unsigned char>(out[end + 4]);
    const std::size_t next = end + record_header + body;
    if (next > out.size()) break;
    // With a limit of 100 and records of 60, 30 and 50 bytes, the third would make 140, so the
    // first two go out as a piece of 90 and the third starts the next.
    if (next - start > limit && end > start) {
      pieces.push_back(out.substr(start, end - start));
      start = end;
    }
    end = next;
  }
  if (end > start) pieces.push_back(out.substr(start, end - start));
  // An incomplete record at the end stays in the buffer for the next call.
  m_below.output.erase(0, end);
  return pieces;
}

}  // namespace standin
