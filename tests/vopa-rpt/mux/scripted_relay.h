/*
 * Plays the relay end of a multiplexer connection in memory, so that tests can choose its answers
 * and look at what the client sent. Client bytes and test requests become tasks in one queue,
 * which a single thread works off in order. That thread splits the stream into frames, passes
 * channel 1 through the TLS filter, and hands its answers to the client's sink under the big lock.
 * What it observes collects in a separately locked record: a test calls settle() and then reads a
 * copy with observed().
 */
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/exception.h"
#include "mux/mux_frame.h"
#include "mux/tls_record_pieces.h"
#include "netbuf/netbuf.h"
#include "packet/packet.h"
#include "packet/packet_containers.h"
#include "packet/vint.h"
#include "rpt/rpt_transport.h"
#include "runtime/big_lock.h"
#include "runtime/object.h"
#include "text/base64.h"
#include "tls/ssl_filter.h"
#include "tls/xyssl_ctx.h"

namespace mux_test {

using string_map = std::map<std::string, std::string>;

inline std::string packed(const string_map& map) {
  std::string out;
  vopa::vopa_packet<string_map>::push(out, map);
  return out;
}

// A control message: the fields given as already packed bytes, then the
// command.
inline std::string control(const std::string& fields, const std::string& command) {
  // The command goes last because pop takes values from the end: inner_control() gets the command
  // first and then the hash pushed before it.
  std::string out = fields;
  vopa::vopa_packet<std::string>::push(out, command);
  return out;
}

// Packs the bytes as a netbuf field, the form in which "connection-keys" carries its already
// packed map.
inline std::string packed_netbuf(const std::string& bytes) {
  vopa::netbuf out;
  vopa::vopa_packet<vopa::netbuf>::push(out, vopa::netbuf::from_string(bytes));
  return out.to_string();
}

// An accepted MUXV2 answer carrying the connection data.
inline std::string accepted_response(const string_map& connection_data,
                                     const std::string& more_fields = "") {
  // The packed map is binary, so it is base64 encoded to fit on a header line. Each line in
  // more_fields must bring its own "\r\n", since the last one added here makes the blank line that
  // ends the head.
  const std::string data = packed(connection_data);
  const std::string encoded =
      riro::encode_base64(data.data(), static_cast<int>(data.size()), riro::base64_encoding)
          .to_string();
  return "HTTP/1.0 200 OK\r\nProtocol: MUXV2\r\nServer: Qor Trevalo server7.relay.test\r\n"
         "Connection-Data: " +
         encoded + "\r\n" + more_fields + "\r\n";
}

// What the scripted relay does.
struct relay_script {
  std::string response;        // sent once the request head is complete; empty: silence
  std::string after_response;  // bytes sent right behind the head
  std::string cert, key;       // its TLS server's certificate; empty: no TLS
  string_map keys{{"key_hash", "hash-1"}};  // the content of its "connection-keys"
  std::string cached_hash;                  // the client sending it gets "connection-keys-cached"
  bool keys_plain = false;                  // sends the keys on the plain channel 0
  bool answer_pings = true;                 // "pong-stealth" for "ping-stealth"
};

// The relay end of a multiplexer's transport, in memory, with a thread of
// its own: it reads the request, answers with the script, runs a TLS server
// on channel 1 and echoes every channel from 2 on, inside TLS or plainly as
// the payload came.
class scripted_relay : public rptTransport {
 public:
  explicit scripted_relay(relay_script script) : m_script(std::move(script)) {
    if (!m_script.cert.empty()) {
      vopa::object<vopa::xyssl_ctx> context(new vopa::xyssl_ctx);
      context->use_cert(m_script.cert, m_script.key, "");
      context->set_verify_peer(false);
      m_tls = vopa::xyssl_create_filter(context, true);
    }
    // Started last, because the thread uses m_tls without a lock.
    m_thread = std::thread([this] { run(); });
  }
  ~scripted_relay() override {
    // An empty task is the end mark for run(). Tasks queued before it still run, and join() waits
    // for them, including those that take the big lock in deliver().
    post(nullptr);
    m_thread.join();
  }

  // rptTransport
  void send(const vopa::netbuf& data) override {
    // Only queues a copy of the bytes, so an answer comes later from the relay's thread and not
    // from within the client's send().
    std::string bytes = data.to_string();
    post([this, bytes] { incoming(bytes); });
  }
  void disconnect() override {
    vopa::object<rptTransportSink> sink;
    {
      vopa::big_lock_guard lock;
      // Swapping the sink out under the lock means a second disconnect() finds none, so broken()
      // is told once per sink set. The call itself comes after this guard is released.
      sink.swap(m_sink);
    }
    if (sink) sink->broken();
  }
  void set_sink(vopa::object<rptTransportSink> sink) override {
    vopa::big_lock_guard lock;
    m_sink = std::move(sink);
  }
  void no_delay() override {}
  int64_t last_received() override { return last_received_ms; }
  void ioctl(const std::string&, std::string&) override {}

  // From the test: a frame as the relay sends it.
  void send_plain(long long channel, const std::string& payload) {
    post([=, this] {
      deliver(vopa::mux_frame::encode(channel, vopa::netbuf::from_string(payload)));
    });
  }
  void send_raw(const std::string& bytes) {
    post([=, this] { deliver(bytes); });
  }
  // Needs a script with a certificate, since send_tls() uses m_tls without a check.
  void send_inner(long long channel, const std::string& payload) {
    post([=, this] { send_tls(channel, payload); });
  }

  // Waits until the relay's thread has handled everything posted so far.
  void settle() {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    // The task may refer to these locals because settle() returns only after it has run. It
    // notifies while holding the mutex, so the waiter cannot leave and destroy cv during the call.
    // Don't call this holding the big lock: a queued task that has to deliver would wait for it
    // forever.
    post([&] {
      std::lock_guard<std::mutex> hold(m);
      done = true;
      cv.notify_all();
    });
    std::unique_lock<std::mutex> hold(m);
    cv.wait(hold, [&] { return done; });
  }

  struct seen {
    std::string request;
    std::vector<std::string> commands;  // control commands inside TLS
    std::string key_hash;               // of the client's "connection-keys"
    std::map<long long, std::string> tls_payloads, plain_payloads;
    std::vector<size_t> inner_sizes;  // of the payloads inside TLS
    // Set for a vopa::exception from anywhere in read_frames(), so also for an unreadable frame
    // outside TLS.
    bool tls_failed = false;
    size_t largest_frame = 0;  // the longest length field the relay read
  };
  seen observed() {
    std::lock_guard<std::mutex> hold(m_seen_mutex);
    return m_seen;
  }

  int64_t last_received_ms = 0;

 private:
  void post(std::function<void()> task) {
    {
      std::lock_guard<std::mutex> hold(m_mutex);
      m_tasks.push_back(std::move(task));
    }
    m_changed.notify_all();
  }

  void run() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> hold(m_mutex);
        m_changed.wait(hold, [&] { return !m_tasks.empty(); });
        task = std::move(m_tasks.front());
        m_tasks.pop_front();
      }
      // The task runs with m_mutex released, as the client may call send() from within received(),
      // and that posts again.
      if (!task) return;
      task();
    }
  }

  void deliver(const vopa::netbuf& bytes) {
    vopa::big_lock_guard lock;
    // The local reference keeps the sink alive if the client disconnects during received(). After
    // a disconnect the bytes are dropped.
    vopa::object<rptTransportSink> sink = m_sink;
    if (sink) sink->received(bytes);
  }
  void deliver(const std::string& bytes) { deliver(vopa::netbuf::from_string(bytes)); }

  void record(const std::function<void(seen&)>& change) {
    std::lock_guard<std::mutex> hold(m_seen_mutex);
    change(m_seen);
  }

  void incoming(const std::string& bytes) {
    if (m_head_done) {
      m_frames.append(bytes);
      read_frames();
      return;
    }
    m_head += bytes;
    // The request may come in pieces, so the blank line is searched for in everything collected.
    // Bytes behind it already belong to the frames: of "...\r\n\r\nXY", "XY" goes to m_frames.
    const size_t end = m_head.find("\r\n\r\n");
    if (end == std::string::npos) return;
    m_head_done = true;
    m_frames.append(m_head.substr(end + 4));
    record([&](seen& s) { s.request = m_head.substr(0, end + 4); });
    if (m_script.response.empty()) return;
    // One delivery for both, so the client gets the first frames together with the head.
    deliver(m_script.response + m_script.after_response);
    read_frames();
  }

  void read_frames() {
    long long channel = 0;
    vopa::netbuf payload;
    try {
      for (;;) {
        unsigned long long length = 0;
        int size = 0;
        // Looks at the length before take() does, so a frame counts even while its payload is
        // incomplete.
        if (vopa::vint_read_front(m_frames, length, size))
          record([&](seen& s) { s.largest_frame = std::max<size_t>(s.largest_frame, length); });
        if (!vopa::mux_frame::take(m_frames, channel, payload)) break;
        if (channel == 1)
          tls_frame(payload);
        else
          plain_frame(channel, payload.to_string());
      }
    } catch (const vopa::exception&) {
      // A relay closes a connection whose stream it cannot read.
      record([](seen& s) { s.tls_failed = true; });
      disconnect();
    }
  }

  // Commands on the plain channel 0 show up in plain_payloads only, not in seen::commands.
  void plain_frame(long long channel, const std::string& payload) {
    record([&](seen& s) { s.plain_payloads[channel] += payload; });
    if (channel == 0) {
      vopa::netbuf message = vopa::netbuf::from_string(payload);
      std::string command;
      vopa::vopa_packet<std::string>::pop(message, command);
      if (command == "ping-stealth" && m_script.answer_pings)
        deliver(vopa::mux_frame::encode(0, vopa::netbuf::from_string(control("", "pong-stealth"))));
      return;
    }
    deliver(vopa::mux_frame::encode(channel, vopa::netbuf::from_string(payload)));
  }

  void tls_frame(const vopa::netbuf& records) {
    if (!m_tls) return;
    const vopa::netbuf plain = m_tls->decrypt(records);
    // Output the filter produced while decrypting, such as handshake records, leaves before the
    // answers encrypted below, which keeps the records in order.
    send_records(m_tls->take_output());
    m_plain.append(plain);
    long long channel = 0;
    vopa::netbuf payload;
    // Inner frames need not match TLS records, so an incomplete one stays in m_plain until more
    // arrives.
    while (vopa::mux_frame::take(m_plain, channel, payload)) {
      record([&](seen& s) { s.inner_sizes.push_back(payload.size()); });
      if (channel == 0)
        inner_control(payload);
      else
        echo_inner(channel, payload.to_string());
    }
  }

  void echo_inner(long long channel, const std::string& payload) {
    record([&](seen& s) { s.tls_payloads[channel] += payload; });
    send_tls(channel, payload);
  }

  void inner_control(vopa::netbuf message) {
    std::string command;
    vopa::vopa_packet<std::string>::pop(message, command);
    record([&](seen& s) { s.commands.push_back(command); });
    if (command != "connection-keys") return;
    std::string hash;
    vopa::vopa_packet<std::string>::pop(message, hash);
    record([&](seen& s) { s.key_hash = hash; });
    // An empty cached_hash never matches, so a client without a hash gets the full keys. With
    // "hash-1" in the script, a client sending "hash-1" gets the short answer.
    if (!m_script.cached_hash.empty() && hash == m_script.cached_hash) {
      send_tls(0, control("", "connection-keys-cached"));
      return;
    }
    const std::string keys = control(packed_netbuf(packed(m_script.keys)), "connection-keys");
    if (m_script.keys_plain)
      deliver(vopa::mux_frame::encode(0, vopa::netbuf::from_string(keys)));
    else
      send_tls(0, keys);
  }

  void send_tls(long long channel, const std::string& payload) {
    send_records(
        m_tls->encrypt(vopa::mux_frame::encode(channel, vopa::netbuf::from_string(payload))));
  }

  void send_records(const vopa::netbuf& records) {
    // One encrypted message can exceed what a frame on channel 1 may carry, so it is split into
    // pieces that fit.
    for (const vopa::netbuf& piece :
         vopa::tls_record_pieces(records, vopa::mux_frame::max_payload(1)))
      deliver(vopa::mux_frame::encode(1, piece));
  }

  relay_script m_script;
  vopa::object<vopa::SSLFilter> m_tls;
  vopa::object<rptTransportSink> m_sink;
  // The stream state from here to m_plain belongs to the relay's thread alone and needs no lock.
  std::string m_head;
  bool m_head_done = false;
  vopa::netbuf m_frames;
  vopa::netbuf m_plain;

  std::mutex m_seen_mutex;
  seen m_seen;

  // Guards m_tasks only; m_sink is under the big lock.
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<std::function<void()>> m_tasks;
  std::thread m_thread;
};

}  // namespace mux_test
