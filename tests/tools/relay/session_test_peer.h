#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/exception.h"
#include "packet/packet.h"
#include "support/wait_until.h"
#include "tests/tools/relay/mux_test_client.h"

namespace relay_test {

// The control calls' wire forms, written here from their description and
// apart from the relay's codec, so that a fault in one is not mirrored by
// the other: an integer is its magnitude's bytes, least significant first
// (none for 0), then their count, with bit 7 set when negative; a text its
// bytes, then its length as an integer; a nested packet the same; a bool
// "T" or "F".
namespace wire {

inline std::string number(std::uint64_t magnitude, bool negative = false) {
  std::string bytes;
  for (; magnitude != 0; magnitude >>= 8) bytes += static_cast<char>(magnitude & 0xff);
  bytes += static_cast<char>(bytes.size() | (negative ? 0x80 : 0));
  return bytes;
}
inline std::string text(const std::string& value) { return value + number(value.size()); }
inline std::string flag(bool value) { return value ? "T" : "F"; }
// A map of strings: each key then its value, in key order, then the count.
inline std::string map(const std::vector<std::pair<std::string, std::string>>& sorted) {
  std::string bytes;
  for (const auto& [key, value] : sorted) bytes += text(key) + text(value);
  return bytes + number(sorted.size());
}

// A call: its arguments as pushed, then its number.
inline std::string call(std::uint64_t number, const std::string& arguments = "") {
  return arguments + wire::number(number);
}
// Replies, as the relay pushes them.
inline std::string done() { return number(2); }
inline std::string error(std::uint64_t code, const std::string& message) {
  return text(message) + number(code) + number(1);
}
inline std::string results(const std::string& nested) { return text(nested) + number(3); }

}  // namespace wire

// What a desk learns of a session it makes.
struct session_made {
  std::string code, sid, key, desk_key;
};

// Reads a new session's reply with the shared packet reader and checks the
// forms of its parts; a test that pins the bytes writes them again with
// its own encoder.
inline session_made read_created(std::string reply) {
  session_made made;
  long status = 0;
  std::string results;
  unsigned long long seq = 1;
  std::string grid;
  try {
    vopa::vopa_packet<long>::pop(reply, status);
    vopa::vopa_packet<std::string>::pop(reply, results);
    vopa::vopa_packet<std::string>::pop(results, made.desk_key);
    vopa::vopa_packet<std::string>::pop(results, grid);
    vopa::vopa_packet<std::string>::pop(results, made.key);
    vopa::vopa_packet<std::string>::pop(results, made.sid);
    vopa::vopa_packet<std::string>::pop(results, made.code);
    vopa::vopa_packet<unsigned long long>::pop(results, seq);
  } catch (const vopa::exception& e) {
    ADD_FAILURE() << e.description();
  }
  EXPECT_EQ(status, 3);
  EXPECT_EQ(seq, 0u);
  EXPECT_TRUE(std::regex_match(made.code, std::regex("[1-9][0-9]{8}"))) << made.code;
  for (const std::string* secret : {&made.sid, &made.key, &made.desk_key})
    EXPECT_TRUE(std::regex_match(*secret, std::regex("[0-9a-f]{32}"))) << *secret;
  EXPECT_NE(made.sid, made.key);
  EXPECT_NE(made.key, made.desk_key);
  return made;
}

// Waits up to the limit for done() to hold; true when it did.
inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  return qor_test::wait_until(done, limit);
}

// A client of the relay's session services as the program opens them: the
// MUXV2 head, TLS channel 1, "QORRPC" on channel 2 inside TLS, and "QORT2"
// channels as plain ones. What the relay sends is sorted by channel, so a
// test can wait for one channel's bytes while others arrive too. `Client`
// is the multiplexed client it runs over (mux_test_client.h).
template <class Client>
class basic_session_peer {
 public:
  static constexpr int rpc_channel = 2;

  basic_session_peer(int port, const std::string& ca_pem) : m_client(port) {
    EXPECT_EQ(m_client.request().rfind("HTTP/1.0 200 OK", 0), 0u);
    EXPECT_TRUE(m_client.start_tls(ca_pem));
    open("QORRPC", rpc_channel, true);
  }

  void open(const std::string& service, long long channel, bool tls) {
    std::string message;
    vopa::vopa_packet<bool>::push(message, tls);
    vopa::vopa_packet<std::string>::push(message, service);
    vopa::vopa_packet<long long>::push(message, channel);
    vopa::vopa_packet<std::string>::push(message, std::string("open"));
    m_client.send_secure(0, message);
  }
  void open_session_channel(long long channel) { open("QORT2", channel, false); }

  // One control call and its reply payload (empty when none came).
  std::string call(const std::string& payload) { return reply_to(start_call(payload)); }
  // Sends a control call without waiting for its reply; its id.
  std::string start_call(const std::string& payload) {
    const std::string id = std::to_string(++m_calls);
    const std::string body = id + "\n" + payload;
    m_client.send_secure(rpc_channel, std::to_string(body.size()) + "\n" + body);
    return id;
  }
  // The payload of the next reply, which must be the one to call `id`
  // (empty when none came).
  std::string reply_to(const std::string& id) {
    for (;;) {
      std::string& bytes = m_data[rpc_channel];
      const std::size_t feed = bytes.find('\n');
      if (feed != std::string::npos) {
        const std::size_t length = std::stoul(bytes.substr(0, feed));
        if (bytes.size() >= feed + 1 + length) {
          std::string packet = bytes.substr(feed + 1, length);
          bytes.erase(0, feed + 1 + length);
          const std::string prefix = "result " + id + "\n";
          EXPECT_EQ(packet.rfind(prefix, 0), 0u) << packet;
          return packet.substr(std::min(prefix.size(), packet.size()));
        }
      }
      if (!pump()) return "";
    }
  }

  // The calls of a desk that logs in and makes a session.
  session_made create_session(const std::string& user = "operator",
                              const std::string& password = "password") {
    EXPECT_EQ(call(wire::call(33, wire::text(user) + wire::text(password))), wire::done());
    return read_created(call(wire::call(56)));
  }
  // A desk that comes back: true when the relay took it.
  bool continue_as_desk(const session_made& made) {
    return call(wire::call(55, wire::number(0) + wire::text(made.desk_key) +
                                   wire::text(made.sid))) == wire::done();
  }
  // A client that resolves the code (or, when asked, the id and key) and
  // announces itself: true when the relay took both.
  bool join(const session_made& made, bool by_code = true) {
    const std::string resolved =
        call(wire::call(51, by_code ? wire::text(made.code) + wire::text("") + wire::text("")
                                    : wire::text("") + wire::text(made.sid) + wire::text(made.key)));
    const std::string status = wire::number(3);
    if (resolved.size() < status.size() ||
        resolved.compare(resolved.size() - status.size(), status.size(), status) != 0)
      return false;
    return call(wire::call(57, wire::text("") + wire::text(made.sid) + wire::text(made.key))) ==
           wire::results(wire::text(""));
  }

  void send(long long channel, const std::string& bytes) {
    m_client.send_plain(static_cast<std::uint64_t>(channel), bytes);
  }
  // The channel's bytes once `count` have come (fewer when the relay stops
  // first); they are taken.
  std::string take(long long channel, std::size_t count) {
    while (m_data[channel].size() < count)
      if (!pump()) break;
    std::string& bytes = m_data[channel];
    const std::string front = bytes.substr(0, std::min(count, bytes.size()));
    bytes.erase(0, front.size());
    return front;
  }
  // The channel's bytes that came and were not taken yet; reads nothing.
  std::string pending(long long channel) { return m_data[channel]; }
  // Every frame of the channel so far, as their payloads.
  const std::vector<std::string>& frames(long long channel) { return m_frames[channel]; }

  // Waits for a control message about the channel: "channel-closed" or
  // "channel-error"; empty when none comes.
  std::string control_for(long long channel) {
    for (;;) {
      for (auto each = m_control.begin(); each != m_control.end(); ++each) {
        if (each->first != channel) continue;
        const std::string command = each->second;
        m_control.erase(each);
        return command;
      }
      if (!pump()) return "";
    }
  }
  // True when the relay closes the connection.
  bool sees_close() {
    while (pump()) {
    }
    return m_client.sees_close();
  }

  Client& client() { return m_client; }

 private:
  // Reads one frame; false when the relay went quiet or closed.
  bool pump() {
    std::optional<typename Client::received_frame> got = m_client.next();
    if (!got) return false;
    if (got->channel != 0) {
      m_data[static_cast<long long>(got->channel)] += got->payload;
      m_frames[static_cast<long long>(got->channel)].push_back(got->payload);
      return true;
    }
    std::string message = got->payload;
    std::string command;
    long long channel = 0;
    vopa::vopa_packet<std::string>::pop(message, command);
    if (command == "channel-closed" || command == "channel-error")
      vopa::vopa_packet<long long>::pop(message, channel);
    m_control.emplace_back(channel, command);
    return true;
  }

  Client m_client;
  int m_calls = 0;
  std::map<long long, std::string> m_data;
  std::map<long long, std::vector<std::string>> m_frames;
  std::vector<std::pair<long long, std::string>> m_control;
};

using session_peer = basic_session_peer<mux_test_client>;

}  // namespace relay_test
