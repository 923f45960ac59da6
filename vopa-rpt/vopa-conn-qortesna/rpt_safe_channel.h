#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <string_view>

#include "netbuf/netbuf.h"
#include "runtime/object.h"
#include "runtime/semaphore.h"
#include "vopa-conn-qortesna/channel_frame.h"
#include "vopa-conn-qortesna/rpt_channel.h"
#include "vopa-conn-qortesna/rpt_channel_factory.h"
#include "vopa-conn-qortesna/rpt_channel_sink.h"
#include "vopa-conn-qortesna/rpt_safe_channel_sink.h"
#include "vopa-conn-qortesna/safe_channel_queues.h"
#include "vopa-conn-qortesna/safe_channel_trailer.h"

namespace vopa {

class safe_channel_sink_proxy;

// All peer-to-peer traffic of one support session, between the desk
// (is_client false) and the client (is_client true), over a framed channel
// that may be lost and replaced any number of times. Payloads are queued per
// sub-channel, served by priority then round robin one packet at a time,
// handed to the transport up to send_window bytes per queue-empty report,
// cut into 1024-byte pieces on data sub-channels once the peer has said it
// reassembles, and
// numbered and kept until the peer acknowledges them, so that after a
// reconnect the peer gets exactly what it missed. The control sub-channel
// carries the handshake that proves the shared secret, the acknowledgements
// and the resume counts.
//
// Framed channels come from the owner's factory, fetched by the channel's
// own reconnect thread (sc_thread.h) at start and after each reconnect();
// the factory hands each new framed channel a sink proxy of its own, so
// events of a channel that was replaced never reach this object and events
// that arrive before the thread has installed the channel are replayed
// then. stop() ends the channel through a stop task (rsc_stop.h) once the
// queues have drained or the deadline has passed.
//
// Created with new and held through vopa::object<rptSafeChannel>; the
// reconnect thread and the stop task hold handles of their own. Every
// public operation takes the big lock for its whole run, and the sink is
// called with it held.
class rptSafeChannel : public rptChannelSink {
 public:
  // What a test or the owner may read of the channel, taken under the big
  // lock.
  struct counters {
    int state = 0;                     // -1 stopped, 0 idle, 1 in use, 2 reconnect requested
    unsigned long long rcount = 0;     // data packets received from the peer
    unsigned long long sent_count = 0; // number of the last recorded packet
    std::size_t sent_records = 0;      // packets sent and not yet acknowledged
    std::size_t queued_payloads = 0;   // payloads (or their rest) not yet sent
    bool connected = false;
    bool thread_running = false;       // the reconnect thread has not ended
    long long last_received_ms = 0;    // riro::get_ms_time of the last data from the peer
  };

  static constexpr std::size_t default_reassembly_limit = 64u << 20;
  // The send step hands the framed channel packets until this many bytes
  // went to it since its last queue-empty report (the packet that reaches
  // the mark included), then waits for the next report. A payload of a
  // sub-channel with a priority thus waits behind at most this much of a
  // large transfer, and each queue-empty report moves many pieces instead
  // of one.
  static constexpr long long send_window = 64 * 1024;

  rptSafeChannel(bool is_client, int control_channel, object<rptSafeChannelSink> sink);
  ~rptSafeChannel() override;
  rptSafeChannel(const rptSafeChannel&) = delete;
  rptSafeChannel& operator=(const rptSafeChannel&) = delete;

  // Per-object timing and limits, for the owner and for tests that must not
  // wait out protocol time. Set them before start.
  // The pause after taking a live framed channel down on reconnect() (2 s).
  void set_reconnect_pause_ms(long long ms);
  // How often the stop task checks whether the queues have drained (100 ms).
  void set_stop_check_ms(long long ms);
  // The most bytes of one unfinished payload kept per sub-channel (64 MiB);
  // a peer that sends more ends the session with "protocol_error".
  void set_reassembly_limit(std::size_t bytes);

  // Sends `initial_packet` first, on `start_channel`, and starts the
  // reconnect thread, which fetches the first framed channel at once.
  // Called once.
  void start(object<rptChannelFactory> factory, int start_channel, const netbuf& initial_packet);
  // Serves the sub-channel at `priority` (lower first) before the round robin.
  void set_priority(int priority, int sub_channel);

  // Queues one payload and sends what the transport can take now. Never
  // fails for lack of a transport; after stop() the payload is dropped.
  void send(int sub_channel, const netbuf& data);

  // The shared secret: reveal it to the peer in the next handshake (true),
  // or expect to learn it from the peer (false, which forgets the secrets).
  void secret_reveal(bool reveal);
  // "secret_local" and "secret_remote"; both given means this end restarts
  // from saved secrets. Otherwise the desk makes a secret if it has none.
  void secret_set(const std::map<std::string, std::string>& secrets);
  // Writes "secret_local" and "secret_remote", leaving other keys alone.
  void secret_get(std::map<std::string, std::string>& secrets) const;

  // Asks the reconnect thread to take the current framed channel down, or,
  // without one, to fetch a fresh one. Refused after "protocol_error".
  void reconnect();
  // Ends the channel once the queues are empty or `seconds` have passed;
  // `clean` drops what is queued. Later calls only drop again.
  void stop(long seconds, bool clean);

  counters current_counters() const;
  // The payload bytes of one sub-channel that the peer has not yet
  // acknowledged: those still queued and those sent and kept for a resume
  // (trailers not counted). A sender's backlog figure; taken under the big
  // lock.
  long long unsent_bytes(int sub_channel) const;
  // True once this end has written its own "init" to the peer (on any framed
  // channel). A peer of the older form that sends no control messages never
  // gets one, so the owner knows that such a peer learns the restart secrets
  // only from the owner's own messages.
  bool init_sent() const;

  // True from a completed resume until the framed channel breaks; read
  // under the big lock.
  bool connected = false;

  // rptChannelSink, called through the current framed channel's proxy.
  void received(const netbuf& data) override;
  void broken() override;
  void queue_empty() override;
  void received_channel(int sub_channel, const netbuf& data) override;

 private:
  friend class sc_thread;
  friend class rsc_stop;
  friend class safe_channel_sink_proxy;

  // One sent packet kept until the peer acknowledges it: its number, its
  // sub-channel, and what was handed to the framed channel: the bytes of
  // the payload it carries (shared with the payload) followed by the
  // trailer of `flag` (none for safe_channel_queues::no_trailer).
  struct packet {
    unsigned long long number = 0;
    int sub_channel = 0;
    netbuf piece;
    int flag = safe_channel_queues::no_trailer;
  };

  // Sending and receiving data (rpt_safe_channel.cpp).
  void handle_send_();
  // One write of packets up to send_window; true when the step may go on.
  bool send_batch_(const object<rptChannel>& current);
  // One packet for a peer that keeps no records; true when the step may go
  // on.
  bool send_one_(const object<rptChannel>& current);
  static std::string_view trailer_of(int flag);
  // Records the packet; takes `piece` (left empty).
  void packet_sent_(int sub_channel, netbuf& piece, int flag);
  void status(std::string text);
  void deliver_data(int sub_channel, const netbuf& data);

  // The control protocol (safe_channel_protocol.cpp).
  void switch_state_(int new_state);
  void session_connected(unsigned long long peer_rcount);
  void invalid_reconnect();
  void protocol_error();
  void new_framed_channel();
  void control_received(const netbuf& message);
  void init_received(netbuf& message);
  void auth2_received(netbuf& message);
  void auth_received(netbuf& message);
  void rcount_received(netbuf& message);
  void acknowledge_check();
  void peer_restart_reset();
  void send_control(const netbuf& message);
  void take_channel_down();

  // Threads (sc_thread.cpp, rsc_stop.cpp).
  bool reconnect_pass();
  bool fetch_channel();
  void install(object<rptChannel> fresh, const object<safe_channel_sink_proxy>& proxy);
  void handle_run_failure();
  bool check_stop_(long deadline);
  void release_channel();

  object<rptSafeChannelSink> sink;
  int state = 2;
  long long last_rcount_time = 0;
  // When data last came from the peer (or its session connected), on
  // riro::get_ms_time: the owner's link check reads it.
  long long last_received_time = 0;
  unsigned long long rcount_threshold = 10;
  unsigned long long rcount = 0;
  int control_channel;
  unsigned long long sent_count = 0;
  object<rptChannelFactory> factory;
  object<rptChannel> channel;
  bool first_packet_logged = false;
  bool init_was_sent = false;
  int broken_count = 0;
  bool restart_pending = false;
  bool waiting_auth = false;
  bool awaiting_first_packet = false;
  bool is_client;
  bool legacy_peer = false;
  bool stopping = false;
  bool protocol2 = false;
  bool reveal_secret = false;
  bool expect_secret = false;
  std::string challenge;
  std::string secret;
  std::string sent_challenge;
  std::string secret_local;
  std::string secret_remote;
  bool fragmenter = false;
  safe_channel_reassembly reassembly;
  semaphore wake{0, 1};
  safe_channel_queues queues;
  std::deque<packet> sent;
  int start_channel = 0;
  netbuf initial_packet;
  // The transport can take more: set by its queue-empty report, cleared
  // once the packets handed to it since then reach send_window bytes.
  bool can_send = false;
  long long handed_bytes = 0;
  // The send step is running on this thread (it holds the big lock): a
  // queue-empty report from inside it only lets its loop go on.
  bool sending = false;

  // The proxy of the current framed channel, and the generation the next
  // one gets.
  object<safe_channel_sink_proxy> proxy;
  unsigned long long next_generation = 1;
  // The peer broke the protocol beyond repair: no further framed channels.
  bool failed = false;
  // The resume under way is one after which the peer counts from 0 again
  // (it has inferred that this end restarted), so what remains to resend is
  // numbered from 1.
  bool peer_resets_count = false;
  // With peer_resets_count: the peer said it last resumed with another end,
  // so its count is of that end's packets and trims none of ours.
  bool peer_count_foreign = false;
  // This object's random instance id, sent in every "auth2". A peer that
  // reports a count of 0 under the id it had at our last completed resume
  // has received nothing yet; it has not restarted.
  std::string instance_id;
  // The peer's id from the last completed resume (empty: none yet, or a
  // peer without ids), and the one its "auth2" carries on the current
  // framed channel, which becomes the remembered one once the resume
  // completes.
  std::string remembered_peer_id;
  std::string offered_peer_id;
  // An older peer's resume, held until its "auth" proof has passed.
  bool resume_pending = false;
  unsigned long long pending_peer_rcount = 0;
  // Counts reconnect() calls, so one made during the reconnect pause is kept.
  unsigned long long reconnect_requests = 0;
  bool thread_running = false;
  long long reconnect_pause_ms = 2000;
  long long stop_check_ms = 100;
  // Posted by the stop so that a reconnect pause ends early.
  semaphore pause_cut{0, 0};
};

}  // namespace vopa
