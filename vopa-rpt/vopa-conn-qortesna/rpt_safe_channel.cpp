#include "vopa-conn-qortesna/rpt_safe_channel.h"

#include <utility>

#include "base/exception.h"
#include "base/fmt.h"
#include "crypto/random_bytes.h"
#include "log/errlog.h"
#include "runtime/big_lock.h"
#include "runtime/time_base.h"
#include "text/time_text.h"
#include "vopa-conn-qortesna/rsc_stop.h"
#include "vopa-conn-qortesna/safe_channel_sink_proxy.h"
#include "vopa-conn-qortesna/sc_thread.h"

namespace vopa {

namespace {

constexpr char area[] = "rptSafeChannel";
constexpr char send_area[] = "rptSafeChannel::handle_send";
constexpr char data_area[] = "reliable channel";

// Priorities of the two reserved sub-channels, ahead of every other.
constexpr int control_priority = -100001;
constexpr int start_priority = -100000;

constexpr int instance_id_size = 16;

}  // namespace

rptSafeChannel::rptSafeChannel(bool is_client, int control_channel,
                               object<rptSafeChannelSink> sink)
    : sink(std::move(sink)),
      last_rcount_time(riro::get_ms_time()),
      last_received_time(last_rcount_time),
      control_channel(control_channel),
      is_client(is_client),
      reassembly(default_reassembly_limit) {
  riro::crypto_random_bytes(instance_id, instance_id_size, true);
}

rptSafeChannel::~rptSafeChannel() = default;

void rptSafeChannel::set_reconnect_pause_ms(long long ms) {
  big_lock_guard lock;
  reconnect_pause_ms = ms;
}

void rptSafeChannel::set_stop_check_ms(long long ms) {
  big_lock_guard lock;
  stop_check_ms = ms;
}

void rptSafeChannel::set_reassembly_limit(std::size_t bytes) {
  big_lock_guard lock;
  reassembly.set_limit(bytes);
}

void rptSafeChannel::start(object<rptChannelFactory> new_factory, int start_sub_channel,
                           const netbuf& initial) {
  big_lock_guard lock;
  start_channel = start_sub_channel;
  initial_packet = initial;
  set_priority(control_priority, control_channel);
  set_priority(start_priority, start_channel);
  waiting_auth = false;
  awaiting_first_packet = false;
  fragmenter = false;
  legacy_peer = false;
  factory = std::move(new_factory);
  thread_running = true;
  new sc_thread(object<rptSafeChannel>(this));
}

void rptSafeChannel::set_priority(int priority, int sub_channel) {
  big_lock_guard lock;
  queues.set_priority(priority, sub_channel);
}

void rptSafeChannel::send(int sub_channel, const netbuf& data) {
  {
    big_lock_guard lock;
    if (state == -1) {
      errlog(area).log(0, format("send after stop: %1% bytes on %2% dropped", data.size(),
                                 sub_channel));
      return;
    }
    queues.push(sub_channel, data);
    // The send step runs here; the reconnect thread is not woken for it (a
    // wake-up per payload). Whatever else lets the step go on wakes it.
    handle_send_();
  }
}

void rptSafeChannel::secret_reveal(bool reveal) {
  big_lock_guard lock;
  reveal_secret = reveal;
  expect_secret = !reveal;
  if (reveal) return;
  secret_remote.clear();
  secret_local.clear();
  secret.clear();
}

void rptSafeChannel::secret_set(const std::map<std::string, std::string>& secrets) {
  big_lock_guard lock;
  const auto value = [&](const char* key) {
    const auto found = secrets.find(key);
    return found == secrets.end() ? std::string() : found->second;
  };
  const std::string local = value("secret_local");
  const std::string remote = value("secret_remote");
  if (!local.empty() && !remote.empty()) {
    errlog(area).log(0, "using restart&reconnect secrets");
    secret = local;
    secret_local = local;
    secret_remote = remote;
    restart_pending = true;
    reveal_secret = false;
    expect_secret = false;
    return;
  }
  secret_reveal(!is_client);
  if (!is_client && secret.empty()) riro::crypto_random_bytes(secret, 32, true);
  secret_local = secret;
  secret_remote = secret;
}

bool rptSafeChannel::init_sent() const {
  big_lock_guard lock;
  return init_was_sent;
}

void rptSafeChannel::secret_get(std::map<std::string, std::string>& secrets) const {
  big_lock_guard lock;
  secrets["secret_local"] = secret_local;
  secrets["secret_remote"] = secret_remote;
}

rptSafeChannel::counters rptSafeChannel::current_counters() const {
  big_lock_guard lock;
  counters now;
  now.state = state;
  now.rcount = rcount;
  now.sent_count = sent_count;
  now.sent_records = sent.size();
  now.queued_payloads = queues.payload_count();
  now.connected = connected;
  now.thread_running = thread_running;
  now.last_received_ms = last_received_time;
  return now;
}

long long rptSafeChannel::unsent_bytes(int sub_channel) const {
  big_lock_guard lock;
  long long bytes = queues.byte_count(sub_channel);
  for (const packet& p : sent)
    if (p.sub_channel == sub_channel) bytes += static_cast<long long>(p.piece.size());
  return bytes;
}

void rptSafeChannel::handle_send_() {
  bool send_failed = false;
  {
    big_lock_guard lock;
    if (!can_send || sending) return;
    sending = true;
    struct sending_done {
      bool& flag;
      ~sending_done() { flag = false; }
    } done{sending};
    try {
      while (state == 1 && !awaiting_first_packet && !waiting_auth && channel) {
        const object<rptChannel> current = channel;
        if (!initial_packet.empty()) {
          errlog(send_area).log(0, format("sending initial packet, %1%:[%2%]", start_channel,
                                          initial_packet.to_string()));
          current->send(start_channel, initial_packet);
          handed_bytes += initial_packet.size();
          packet_sent_(start_channel, initial_packet, safe_channel_queues::no_trailer);
        }
        if (queues.empty()) return;
        if (legacy_peer ? !send_one_(current) : !send_batch_(current)) return;
      }
    } catch (...) {
      send_failed = true;
    }
  }
  if (!send_failed) return;
  errlog(send_area).log(0, "calling broken");
  broken();
}

bool rptSafeChannel::send_batch_(const object<rptChannel>& current) {
  // Packets are chosen, numbered and recorded one at a time, in the order
  // a packet per queue-empty report would give, and go to the transport in
  // one write. Should the write fail, they are recorded already and go out
  // again with the resume.
  channel_frame_batch frames;
  while (handed_bytes < send_window) {
    int sub_channel = 0;
    if (!queues.choose(sub_channel)) break;
    // Cut here, not when queued: a payload queued before the peer said it
    // reassembles still goes out in pieces once it has.
    const bool cut = fragmenter && sub_channel != start_channel && sub_channel != control_channel;
    netbuf piece;
    const int flag = queues.front_piece(sub_channel, cut, piece);
    const std::string_view trailer = trailer_of(flag);
    current->append_frame(frames, sub_channel, piece, trailer);
    queues.pop_front(sub_channel, cut);
    handed_bytes += piece.size() + static_cast<long long>(trailer.size());
    packet_sent_(sub_channel, piece, flag);
  }
  if (handed_bytes >= send_window) can_send = false;
  // A queue-empty report during the write lets the step go on, also with
  // what its receiver queued meanwhile.
  if (!frames.empty()) current->send(frames.take());
  return can_send;
}

bool rptSafeChannel::send_one_(const object<rptChannel>& current) {
  // Nothing is recorded for an older peer: the packet leaves its queue only
  // once the write has taken it.
  int sub_channel = 0;
  if (!queues.choose(sub_channel)) return false;
  const bool cut = fragmenter && sub_channel != start_channel && sub_channel != control_channel;
  const netbuf packet = queues.front_packet(sub_channel, cut);
  can_send = false;
  current->send(sub_channel, packet);
  queues.pop_front(sub_channel, cut);
  return can_send;
}

std::string_view rptSafeChannel::trailer_of(int flag) {
  return flag == safe_channel_queues::no_trailer ? std::string_view()
                                                 : safe_channel_trailer::bytes(flag);
}

void rptSafeChannel::packet_sent_(int sub_channel, netbuf& piece, int flag) {
  big_lock_guard lock;
  ++sent_count;
  // netbuf has no move: a swap hands the piece over without a second handle.
  sent.push_back(packet{sent_count, sub_channel, netbuf(), flag});
  sent.back().piece.swap(piece);
}

void rptSafeChannel::status(std::string text) {
  big_lock_guard lock;
  const object<rptSafeChannelSink> receiver = sink;
  if (!receiver) {
    errlog(area).log(0, format("channel_status [%1%], but no event sink to receive...", text));
    return;
  }
  errlog(area).log(0, format("channel_status [%1%]", text));
  receiver->channel_status(std::move(text));
}

void rptSafeChannel::queue_empty() {
  {
    big_lock_guard lock;
    can_send = true;
    handed_bytes = 0;
    if (const object<rptSafeChannelSink> receiver = sink) receiver->queue_empty();
  }
  // The next packet goes at once, on the thread that reported the room,
  // rather than by waking the reconnect thread: that would cost a thread
  // wake-up per kilobyte. Inside the send step this returns at once and the
  // step's own loop sends on.
  handle_send_();
}

void rptSafeChannel::received_channel(int sub_channel, const netbuf& data) {
  big_lock_guard lock;
  if (awaiting_first_packet) {
    legacy_peer = sub_channel != control_channel;
    wake.post();
    errlog(data_area).log(0, format("connection initialized: old=%1%", legacy_peer ? 1 : 0));
    if (legacy_peer) sent.clear();
    awaiting_first_packet = false;
  }
  if (!sink || !channel) return;
  if (sub_channel == control_channel) {
    control_received(data);
    return;
  }
  deliver_data(sub_channel, data);
}

void rptSafeChannel::deliver_data(int sub_channel, const netbuf& data) {
  // Nothing of the peer's is counted or delivered before it has proved the
  // secret.
  if (waiting_auth) {
    errlog(data_area).log(0, "protocol error - waiting for auth packet normal packet received");
    invalid_reconnect();
    return;
  }
  netbuf payload;
  bool complete = true;
  if (fragmenter && sub_channel != start_channel) {
    netbuf piece = data;
    // A packet without a trailer ends the framed channel uncounted, so it
    // cannot be taken for received on the next resume.
    const int flag = safe_channel_trailer::take(piece);
    ++rcount;
    try {
      complete = reassembly.add(sub_channel, flag, piece, payload);
    } catch (const safe_channel_reassembly::overflow&) {
      errlog(data_area).log(0, format("protocol error - payload on %1% over the reassembly limit",
                                      sub_channel));
      protocol_error();
      return;
    }
  } else {
    ++rcount;
    payload = data;
  }
  if (complete) {
    if (!first_packet_logged) {
      first_packet_logged = true;
      errlog(data_area).log(0, format("first packet %1%:[%2%]", sub_channel, payload.to_string()));
    }
    const object<rptSafeChannelSink> receiver = sink;
    receiver->received_channel(sub_channel, payload);
  }
  last_received_time = riro::get_ms_time();
  acknowledge_check();
}

void rptSafeChannel::received(const netbuf& data) {
  big_lock_guard lock;
  if (awaiting_first_packet) wake.post();
  awaiting_first_packet = false;
  legacy_peer = true;
  sent.clear();
  queues.clear();
  initial_packet.clear();
  if (const object<rptSafeChannelSink> receiver = sink) receiver->received(data);
}

void rptSafeChannel::broken() {
  big_lock_guard lock;
  errlog(area).log(0, "broken()");
  connected = false;
  ++broken_count;
  wake.post();
  if (!channel) return;
  errlog(area).log(0, format("destroying broken transport %1%", static_cast<const void*>(channel.get())));
  release_channel();
}

void rptSafeChannel::release_channel() {
  big_lock_guard lock;
  if (proxy) proxy->retire();
  proxy.reset();
  channel.reset();
}

void rptSafeChannel::reconnect() {
  big_lock_guard lock;
  errlog(area).log(0, "reconnect()");
  if (state == -1 || failed) {
    // A stopped channel stays stopped; one the peer broke beyond repair gets
    // no further framed channels.
    errlog(area).log(0, format("reconnect() ignored, state=%1% failed=%2%", state, failed ? 1 : 0));
    return;
  }
  ++reconnect_requests;
  switch_state_(2);
  wake.post();
}

void rptSafeChannel::stop(long seconds, bool clean) {
  big_lock_guard lock;
  errlog(area).log(0, format("stop(), stopping=%1% clean=%2%", stopping ? 1 : 0, clean ? 1 : 0));
  if (clean) queues.clear();
  if (stopping) return;
  stopping = true;
  new rsc_stop(object<rptSafeChannel>(this), relative_time_t() + seconds);
}

bool rptSafeChannel::check_stop_(long deadline) {
  big_lock_guard lock;
  if (relative_time_t() <= deadline && !queues.empty()) return false;
  switch_state_(-1);
  wake.post();
  pause_cut.post();
  if (channel) {
    const object<rptChannel> current = channel;
    current->stop();
    release_channel();
  }
  if (!queues.empty()) {
    errlog(area).log(0, format("stopped at the deadline with %1% payloads (%2% bytes) unsent",
                               queues.payload_count(), queues.byte_count()));
    queues.clear();
  }
  // Let go of factory and sink before telling the sink, so that a sink that
  // throws cannot keep them.
  const object<rptSafeChannelSink> receiver = sink;
  factory.reset();
  sink.reset();
  errlog(area).log(0, "channel_status [stopped]");
  if (receiver) receiver->channel_status("stopped");
  return true;
}

}  // namespace vopa
