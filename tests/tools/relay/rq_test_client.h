#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "tests/tools/relay/mux_test_client.h"
#include "tests/tools/relay/relay_test_client.h"

namespace relay_test {

// RQ frames and the few vopa_packet values in their control bodies, written
// here from the wire description, apart from the relay's codec.

// An unsigned number as a packet value: its little-endian bytes without
// leading zeros, then their count (0 is the single byte 00). A small
// non-negative int is written the same way.
inline std::string packet_number(std::uint64_t value) {
  std::string bytes;
  for (; value != 0; value >>= 8) bytes += static_cast<char>(value & 0xff);
  return bytes + static_cast<char>(bytes.size());
}

inline std::string rq_data(std::string_view payload) {
  return leb128(payload.size() + 1) + std::string(payload);
}
inline std::string rq_control(const std::string& body) {
  return std::string(1, '\0') + leb128(body.size()) + body;
}
inline std::string rq_ack(std::uint64_t received) {
  return rq_control(packet_number(received) + packet_number(0));
}
inline std::string rq_ack_request() { return rq_control(packet_number(1)); }

struct rq_test_frame {
  enum kind { data, ack, ack_request, other };
  kind what = data;
  std::string payload;
  std::uint64_t count = 0;
};

// Reads a packet number off the end of `body`; none when it is malformed.
inline std::optional<std::uint64_t> pop_packet_number(std::string& body) {
  if (body.empty()) return std::nullopt;
  const std::size_t count = static_cast<unsigned char>(body.back());
  if (count > 8 || body.size() < count + 1) return std::nullopt;
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < count; ++i)
    value |= static_cast<std::uint64_t>(static_cast<unsigned char>(body[body.size() - 1 - count + i]))
             << (8 * i);
  body.resize(body.size() - 1 - count);
  return value;
}

// Takes one frame off the front of `bytes`; none while incomplete. A frame
// the relay must never send fails the test.
inline std::optional<rq_test_frame> take_rq_frame(std::string& bytes) {
  std::size_t at = 0;
  const auto header = [&](std::uint64_t& value) {
    value = 0;
    for (int shift = 0;; shift += 7) {
      if (at >= bytes.size()) return false;
      const unsigned char byte = static_cast<unsigned char>(bytes[at++]);
      value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
      if ((byte & 0x80) == 0) return true;
    }
  };
  std::uint64_t first = 0;
  if (!header(first)) return std::nullopt;
  std::uint64_t size = first - 1;
  if (first == 0 && !header(size)) return std::nullopt;
  if (bytes.size() - at < size) return std::nullopt;
  std::string body = bytes.substr(at, size);
  bytes.erase(0, at + size);
  rq_test_frame frame;
  if (first != 0) {
    frame.payload = std::move(body);
    return frame;
  }
  const std::optional<std::uint64_t> type = pop_packet_number(body);
  EXPECT_TRUE(type) << "control body without a type";
  if (type == 0u) {
    frame.what = rq_test_frame::ack;
    const std::optional<std::uint64_t> count = pop_packet_number(body);
    EXPECT_TRUE(count) << "acknowledgement without a count";
    frame.count = count.value_or(0);
  } else {
    frame.what = type == 1u ? rq_test_frame::ack_request : rq_test_frame::other;
  }
  return frame;
}

// 32 hexadecimal digits of 16 random bytes, like a client's key.
inline std::string rq_test_key() {
  std::random_device random;
  std::string key;
  for (int i = 0; i < 32; ++i) key += "0123456789abcdef"[random() % 16];
  return key;
}

inline std::string rq_request(const std::string& key, std::uint64_t state) {
  return "RQ / HTTP/1.0\r\nKey: " + key + "\r\nState: " + std::to_string(state) + "\r\n\r\n";
}

// The value of a field of a response head; none when it has none.
inline std::optional<std::string> head_field(const std::string& head, const std::string& name) {
  const std::string start = "\r\n" + name + ": ";
  const std::size_t at = head.find(start);
  if (at == std::string::npos) return std::nullopt;
  const std::size_t from = at + start.size();
  return head.substr(from, head.find("\r\n", from) - from);
}

// One RQ stream to the stand-in as a client's reconnect queue keeps it:
// every send is one numbered data packet, kept until the relay acknowledges
// it; the relay's data packets are counted and their payloads form the
// stream's bytes; when the relay closes the connection, a new one carries
// the same key and the count received, and the packets after the relay's
// "State" go again, in order. Its interface is test_client's for the
// stream's bytes, so basic_mux_test_client runs over it. Acknowledges only
// when the relay asks.
class rq_test_stream {
 public:
  explicit rq_test_stream(int port, const char* host = "127.0.0.1")
      : m_port(port), m_host(host), m_key(rq_test_key()) {
    EXPECT_TRUE(connect()) << answer;
  }

  // A new connection with the handshake: true when it is answered 200, the
  // packets the relay lacks then sent again.
  bool connect() {
    m_socket = std::make_unique<test_client>(m_port, m_host);
    m_socket->try_send(rq_request(m_key, received));
    answer = m_socket->take_head();
    if (answer.rfind("HTTP/1.0 200 ", 0) != 0) return false;
    const std::uint64_t state = std::stoull(head_field(answer, "State").value_or("0"));
    EXPECT_GE(state, m_acked);
    EXPECT_LE(state, m_acked + m_unacked.size());
    while (m_acked < state && !m_unacked.empty()) {
      m_unacked.pop_front();
      ++m_acked;
    }
    resent += m_unacked.size();
    for (const std::string& packet : m_unacked) m_socket->try_send(packet);
    return true;
  }

  void send(std::string_view bytes) {
    m_unacked.push_back(rq_data(bytes));
    m_socket->try_send(m_unacked.back());
  }
  // Reads once more from the relay, across one reconnect when it closes;
  // false when it goes quiet or a reconnect is refused.
  bool read_more() {
    for (;;) {
      // Frames that came with the handshake answer are in the buffer
      // already.
      bool data = false;
      while (std::optional<rq_test_frame> frame = take_rq_frame(m_socket->buffer)) {
        switch (frame->what) {
          case rq_test_frame::data:
            ++received;
            buffer += frame->payload;
            data = true;
            break;
          case rq_test_frame::ack:
            acks.push_back(frame->count);
            EXPECT_LE(frame->count, m_acked + m_unacked.size()) << "acknowledges packets never sent";
            while (m_acked < frame->count && !m_unacked.empty()) {
              m_unacked.pop_front();
              ++m_acked;
            }
            break;
          case rq_test_frame::ack_request:
            ++ack_requests;
            m_socket->try_send(rq_ack(received));
            break;
          case rq_test_frame::other:
            break;
        }
      }
      if (data) return true;
      const test_client::read_result got = m_socket->read_once();
      if (got == test_client::read_result::timed_out) return false;
      if (got == test_client::read_result::closed) {
        if (!reconnect_on_close || !connect()) return false;
        ++reconnects;
      }
    }
  }
  std::string take(std::size_t count) {
    while (buffer.size() < count)
      if (!read_more()) return "";
    std::string front = buffer.substr(0, count);
    buffer.erase(0, count);
    return front;
  }
  std::string take_head() {
    std::size_t end;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos)
      if (!read_more()) return "";
    return take(end + 4);
  }
  bool sees_close() { return m_socket->sees_close(); }
  test_client& connection() { return *m_socket; }
  // Packets sent and not yet acknowledged.
  std::size_t unacknowledged() const { return m_unacked.size(); }

  std::string buffer;  // the relay's payloads not yet taken
  std::string answer;  // the last handshake answer
  std::uint64_t received = 0;
  std::vector<std::uint64_t> acks;
  int ack_requests = 0;
  int reconnects = 0;
  std::size_t resent = 0;  // packets sent again after handshakes
  bool reconnect_on_close = true;

 private:
  const int m_port;
  const char* const m_host;
  const std::string m_key;
  std::unique_ptr<test_client> m_socket;
  std::deque<std::string> m_unacked;  // framed, numbered m_acked + 1 on
  std::uint64_t m_acked = 0;
};

using rq_mux_test_client = basic_mux_test_client<rq_test_stream>;

}  // namespace relay_test
