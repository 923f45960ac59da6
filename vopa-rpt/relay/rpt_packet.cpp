/*
 * Frames outgoing payloads and cuts the incoming byte stream back into packets. send either passes
 * a frame to the transport, keeps it for start, or drops it after a disconnect. received appends
 * to the input and parses as far as complete packets reach, posting each one to the executor; an
 * exception on that path ends in disconnect.
 */
#include "relay/rpt_packet.h"

#include <memory>
#include <utility>

#include "runtime/big_lock.h"
#include "log/errlog.h"
#include "base/exception.h"
#include "base/fmt.h"

namespace vopa {

namespace {

// The length line and its line feed must lie within this many bytes.
constexpr int length_line_window = 20;

// One event for the user, run on the executor.
struct packet_event {
  enum class kind { received, broken };

  // The event carries its own sink, so it can still be delivered after disconnect has detached
  // that sink from the packet object.
  object<rptTransportSink> sink;
  kind what;
  netbuf data;

  void run() {
    if (what == kind::received)
      sink->received(data);
    else
      sink->broken();
  }
};

void post_event(const executor& ex, std::unique_ptr<packet_event> event) {
  runnable job = runnable_f(std::move(event));
  try {
    ex.execute(job);
  } catch (...) {
    // The executor did not take the job; free it here.
    job.del(job.data);
    throw;
  }
}

}  // namespace

rptPacket::rptPacket(const executor& executor, int max_payload)
    : m_executor(executor), m_max_payload(max_payload) {
  if (m_executor.empty() || m_max_payload < 0) throw exception::function("rptPacket");
}

rptPacket::~rptPacket() = default;

void rptPacket::start(object<rptTransport> transport) {
  big_lock_guard lock;
  // Attaching and flushing share one lock, so a concurrent send cannot put its frame ahead of the
  // older ones.
  set_lower(transport);
  if (m_pending.empty()) return;
  netbuf frames;
  frames.swap(m_pending);
  transport->send(frames);
}

void rptPacket::send(const netbuf& payload) {
  // A payload "hello" travels as "5", a line feed and "hello"; an empty payload is "0" and a line
  // feed.
  netbuf frame = netbuf::from_string(std::to_string(payload.size()) + "\n");
  frame.append(payload);
  big_lock_guard lock;
  if (object<rptTransport> transport = lower()) {
    transport->send(frame);
  } else if (m_disconnected) {
    errlog("vopa::rptPacket::send")
        .log(0, format("dropped after disconnect: %1% bytes", payload.size()));
  } else {
    m_pending.append(frame);
  }
}

void rptPacket::disconnect() {
  errlog("vopa::rptPacket::disconnect").log(0, "disconnect");
  // Both ends are detached under the lock but used only after it is released.
  object<rptTransport> transport;
  object<rptTransportSink> sink;
  {
    big_lock_guard lock;
    transport = take_lower();
    sink = take_sink();
    m_disconnected = true;
    m_pending.clear();
  }
  disconnect_quietly(transport);
  if (sink) {
    try {
      post_event(m_executor, std::make_unique<packet_event>(
                                 packet_event{sink, packet_event::kind::broken, netbuf()}));
    } catch (...) {
    }
  }
}

void rptPacket::received(const netbuf& data) {
  try {
    big_lock_guard lock;
    m_input.append(data);
    parse_input();
  } catch (...) {
    // Leaving the try block has already released the lock guard, so disconnect starts without this
    // call's hold on it.
    disconnect();
  }
}

void rptPacket::queue_empty() {}

void rptPacket::parse_input() {
  while (const object<rptTransportSink> user = sink()) {
    const int line_feed = m_input.find('\n', length_line_window);
    if (line_feed < 0) {
      // Fewer than 20 bytes without a line feed may still be an unfinished length line, so parsing
      // waits for more.
      if (m_input.size() >= length_line_window) throw exception::function("received");
      return;
    }
    std::string line;
    line.resize(static_cast<std::size_t>(line_feed));
    m_input.copy_front(line.data(), line_feed);
    if (line == "OK") {
      m_input.erase_front(line_feed + 1);
      continue;
    }
    const int length = read_length(line);
    // With "5", a line feed and "hel" in the input, 5 - 2 = 3 is less than 5, so it returns. The
    // length line stays in place and is read again when more data arrives. Subtracting here avoids
    // a sum that could overflow for a large length.
    if (m_input.size() - (line_feed + 1) < length) return;
    post_received(user, netbuf(m_input, line_feed + 1, length));
    m_input.erase_front(line_feed + 1 + length);
  }
}

int rptPacket::read_length(const std::string& line) const {
  if (line.empty()) throw exception::function("received");
  // The window keeps the line at 19 digits at most, which always fits.
  unsigned long long length = 0;
  for (char c : line) {
    if (c < '0' || c > '9') throw exception::function("received");
    length = length * 10 + static_cast<unsigned>(c - '0');
  }
  // Compared before narrowing: the cap is a non-negative int, so a length that passes fits the
  // cast.
  if (length > static_cast<unsigned long long>(m_max_payload))
    throw exception::function("received");
  return static_cast<int>(length);
}

void rptPacket::post_received(const object<rptTransportSink>& sink, const netbuf& payload) {
  post_event(m_executor, std::make_unique<packet_event>(
                             packet_event{sink, packet_event::kind::received, payload}));
}

}  // namespace vopa
