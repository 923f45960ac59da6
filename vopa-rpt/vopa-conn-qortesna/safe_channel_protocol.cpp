// The control protocol of the reliable channel: the handshake on each new
// framed channel, the proofs of the shared secret, acknowledgements and the
// resume.
#include <string>
#include <utility>

#include "base/exception.h"
#include "base/fmt.h"
#include "base/hex_digits.h"
#include "crypto/random_bytes.h"
#include "log/errlog.h"
#include "runtime/big_lock.h"
#include "text/time_text.h"
#include "vopa-conn-qortesna/rpt_safe_channel.h"
#include "vopa-conn-qortesna/safe_channel_control.h"

namespace vopa {

namespace {

constexpr char area[] = "rptSafeChannel";
constexpr char data_area[] = "reliable channel";
constexpr int challenge_size = 32;
// A proof is taken over at least this much of the peer's challenge.
constexpr std::size_t least_challenge = 16;

using namespace safe_channel_control;

void log_line(const std::string& text) { errlog(data_area).log(0, text); }

std::string hex_text(const std::string& bytes) {
  std::string out;
  for (char c : bytes) riro::push_hexchar(out, static_cast<unsigned char>(c));
  return out;
}

}  // namespace

void rptSafeChannel::switch_state_(int new_state) {
  big_lock_guard lock;
  if (state != new_state)
    errlog(area).log(0, format("switching state: %1% -> %2%", state, new_state));
  state = new_state;
}

void rptSafeChannel::send_control(const netbuf& message) {
  const object<rptChannel> current = channel;
  if (current) current->send(control_channel, message);
}

void rptSafeChannel::new_framed_channel() {
  switch_state_(1);
  can_send = true;
  handed_bytes = 0;
  awaiting_first_packet = true;
  protocol2 = false;
  // Each framed channel runs its own handshake; nothing awaited on the one
  // before carries over.
  waiting_auth = false;
  resume_pending = false;
  offered_peer_id.clear();
  sent_challenge.clear();
  challenge.clear();
  riro::crypto_random_bytes(challenge, challenge_size, true);
  if (is_client) {
    log_line(format("sending init & rcount %1% to desk (reconnect restart %2%)", rcount,
                    restart_pending ? 1 : 0));
    init_message init;
    if (rcount == 0 && !secret_remote.empty() && restart_pending) {
      log_line("client is reconnecting");
      sent_challenge = challenge;
      waiting_auth = true;
      init.secret_auth = sent_challenge;
    }
    init.init2 = challenge;
    init.vint = true;
    init.fragmenter = true;
    init.rcount = rcount;
    send_control(encode_init(init));
    init_was_sent = true;
  }
  status("connected");
}

void rptSafeChannel::control_received(const netbuf& message) {
  netbuf rest(message);
  const std::string command = take_command(rest);
  if (command == "rcount")
    rcount_received(rest);
  else if (command == "auth2")
    auth2_received(rest);
  else if (command == "auth")
    auth_received(rest);
  else if (command == "init")
    init_received(rest);
}

void rptSafeChannel::init_received(netbuf& message) {
  if (protocol2) {
    log_line("not protocol2 for: init");
    invalid_reconnect();
    return;
  }
  const init_message init = decode_init(message);
  if (init.fragmenter) {
    fragmenter = *init.fragmenter;
    if (fragmenter) log_line("using packet fragmenter");
  }
  if (!init.secret_auth.empty()) log_line("channel secret auth sent");
  const std::string init2 = init.init2.value_or(std::string());

  if (!init2.empty()) {
    log_line(format("init2 %1%", hex_text(init2)));
    // A challenge of the wrong size, or our own sent back, would let the
    // peer replay our proof as its own.
    if (init2.size() != challenge_size || same_bytes(init2, challenge)) {
      log_line(format("refused init2 of %1% bytes, reflected=%2%", init2.size(),
                      same_bytes(init2, challenge) ? 1 : 0));
      invalid_reconnect();
      return;
    }
    if (is_client) {
      log_line("desk sent init");
    } else {
      log_line("client sent init");
      init_message answer;
      answer.init2 = challenge;
      answer.vint = true;
      answer.fragmenter = true;
      answer.rcount = rcount;
      send_control(encode_init(answer));
      init_was_sent = true;
    }
    if (init.vint && channel) {
      log_line("channel vint sent");
      channel->vint = true;
    }
    protocol2 = true;
    waiting_auth = true;
    auth2_message auth2;
    if (reveal_secret) auth2.secret = secret;
    if (init2.size() < least_challenge || secret.empty())
      log_line("no challange");
    else
      auth2.proof = proof(secret, init2);
    auth2.rcount = rcount;
    auth2.instance = instance_id;
    auth2.remembered = remembered_peer_id;
    send_control(encode_auth2(auth2));
    return;
  }

  // The exchange of an older peer, without init2.
  unsigned long long peer_rcount = init.rcount;
  const bool peer_restarted = !init.secret_auth.empty();
  log_line(format("init remote rcount %1%(l=%2%) - reconnect %3%, our reconnect_restart %4%",
                  peer_rcount, rcount, peer_restarted ? 1 : 0, restart_pending ? 1 : 0));
  if (peer_restarted) {
    if (peer_rcount != 0) {
      log_line("remote sent secret but has rcount greater than zero");
      log_line("try getting out of this mess");
      invalid_reconnect();
      return;
    }
    if (rcount != 0 || !restart_pending) {
      log_line("remote reconnecting");
      peer_restart_reset();
    } else {
      log_line("remote is reconnecting but we have also reconnect zero");
      log_line("try getting out of this mess");
      invalid_reconnect();
      return;
    }
  }
  if (!is_client) {
    const bool challenge_due = rcount == 0 && restart_pending && !peer_restarted;
    log_line(format("client sent init, sending back init & rcount %1% & sec %2%", rcount,
                    challenge_due ? 1 : 0));
    init_message answer;
    if (challenge_due) {
      sent_challenge = challenge;
      waiting_auth = true;
      peer_rcount = 0;
      answer.secret_auth = sent_challenge;
    }
    answer.vint = true;
    answer.fragmenter = true;
    answer.rcount = rcount;
    send_control(encode_init(answer));
    init_was_sent = true;
  } else {
    log_line("desk sent init");
  }
  if (init.vint && channel) {
    log_line("channel vint sent");
    channel->vint = true;
  }
  if (peer_restarted) {
    log_line("sending reconnect auth");
    send_control(encode_auth(proof(secret_remote, init.secret_auth)));
    if (const object<rptSafeChannelSink> receiver = sink) receiver->channel_reinit();
  }
  // A peer asked to prove the secret resumes only once its "auth" passed;
  // it counts from 0 again when it inferred from our challenge that we
  // restarted.
  peer_resets_count = !sent_challenge.empty() && peer_rcount != 0;
  if (waiting_auth) {
    resume_pending = true;
    pending_peer_rcount = peer_rcount;
    return;
  }
  session_connected(peer_rcount);
}

void rptSafeChannel::auth_received(netbuf& message) {
  if (protocol2) {
    log_line("not protocol2 for: auth");
    invalid_reconnect();
    return;
  }
  if (!waiting_auth) {
    log_line("not waiting for auth");
    invalid_reconnect();
    return;
  }
  const std::string received_proof = decode_auth(message);
  const bool good = !sent_challenge.empty() && !secret_local.empty() &&
                    same_bytes(received_proof, proof(secret_local, sent_challenge));
  log_line(format("authenticated = %1%", good ? 1 : 0));
  if (!good) {
    invalid_reconnect();
    return;
  }
  wake.post();
  waiting_auth = false;
  if (resume_pending) {
    resume_pending = false;
    session_connected(pending_peer_rcount);
  }
}

void rptSafeChannel::auth2_received(netbuf& message) {
  if (!protocol2) {
    log_line("not protocol2 for: auth2");
    return;
  }
  if (!waiting_auth) {
    log_line("not waiting for reconnect");
    invalid_reconnect();
    return;
  }
  const auth2_message auth2 = decode_auth2(message);
  // What this end reported in its own "auth2": nothing of the peer's is
  // counted while the proof is awaited.
  const bool reported_zero = rcount == 0;
  restart_pending = false;
  waiting_auth = false;
  if (expect_secret) {
    expect_secret = false;
    secret = auth2.secret;
    secret_remote = auth2.secret;
    secret_local = auth2.secret;
  }
  wake.post();
  bool good = false;
  if (reveal_secret && auth2.proof.empty()) {
    // The peer has no secret yet: it may not have got the one revealed on
    // an earlier framed channel, so it is revealed again until the peer
    // proves it.
    good = true;
  } else {
    good = !secret.empty() && same_bytes(auth2.proof, proof(secret, challenge));
    if (good) reveal_secret = false;
  }
  log_line(format("auth2 %1% remote %2%(l=%3%)", good ? 1 : 0, auth2.rcount, rcount));
  if (!good) {
    invalid_reconnect();
    return;
  }
  offered_peer_id = auth2.instance.value_or(std::string());
  // A count of 0 beside ours means a restarted peer, unless the peer is the
  // object we last resumed with: then it has simply received nothing yet.
  const bool same_peer =
      !remembered_peer_id.empty() && same_bytes(offered_peer_id, remembered_peer_id);
  if (auth2.rcount == 0 && rcount != 0) {
    if (same_peer) {
      log_line("remote has received nothing yet");
    } else {
      log_line("remote reconnecting");
      peer_restart_reset();
      if (const object<rptSafeChannelSink> receiver = sink) receiver->channel_reinit();
    }
  }
  // The peer applies the same rule to our 0 beside its own count: it resets
  // unless it last resumed with this very object. A peer without ids
  // always does.
  const bool peer_knows_us =
      auth2.instance && auth2.remembered && same_bytes(*auth2.remembered, instance_id);
  peer_resets_count = reported_zero && auth2.rcount != 0 && !peer_knows_us;
  peer_count_foreign = peer_resets_count && auth2.instance.has_value();
  session_connected(auth2.rcount);
}

void rptSafeChannel::rcount_received(netbuf& message) {
  const unsigned long long count = decode_rcount(message);
  log_line(format("rcount = %1%", count));
  restart_pending = false;
  if (count > sent_count) {
    log_line(format("protocol error - rcount %1% above sent count %2%", count, sent_count));
    invalid_reconnect();
    return;
  }
  while (!sent.empty() && sent.front().number <= count) sent.pop_front();
}

void rptSafeChannel::acknowledge_check() {
  const long long now = riro::get_ms_time();
  const bool due = rcount == rcount_threshold ||
                   (rcount_threshold < rcount + 1000 && now - last_rcount_time > 2999);
  if (!due) return;
  last_rcount_time = now;
  rcount_threshold = rcount + 1000;
  log_line(format("sending rcount %1%", rcount));
  send_control(encode_rcount(rcount));
}

void rptSafeChannel::session_connected(unsigned long long peer_rcount) {
  big_lock_guard lock;
  const bool peer_resets = peer_resets_count;
  const bool foreign_count = peer_count_foreign;
  peer_resets_count = false;
  peer_count_foreign = false;
  // The peer cannot have received more than was sent, unless it counts from
  // 0 again after this resume (it has taken this end for restarted).
  if (peer_rcount > sent_count && !peer_resets) {
    log_line(format("protocol error - resume from %1% above sent count %2%", peer_rcount,
                    sent_count));
    invalid_reconnect();
    return;
  }
  // A count of another end's packets says nothing about ours: a restarted
  // end whose earlier resume the peer never completed resends everything.
  if (!foreign_count && !sent.empty() && sent.front().number <= peer_rcount) {
    const unsigned long long first = sent.front().number;
    while (!sent.empty() && sent.front().number <= peer_rcount) sent.pop_front();
    log_line(format("deleted already send packets %1%-%2%", first, peer_rcount));
  }
  if (peer_resets) {
    // The peer's count starts again at 0: what it has not received is
    // numbered from 1, and so is what follows.
    unsigned long long number = 0;
    for (packet& record : sent) record.number = ++number;
    sent_count = number;
  }
  if (!sent.empty()) {
    log_line(format("resending unsent packets %1%-%2%", sent.front().number, sent.back().number));
    // One write; new data waits behind it until the transport has room.
    if (const object<rptChannel> current = channel) {
      channel_frame_batch frames;
      for (const packet& record : sent) {
        const std::string_view trailer = trailer_of(record.flag);
        current->append_frame(frames, record.sub_channel, record.piece, trailer);
        handed_bytes += record.piece.size() + static_cast<long long>(trailer.size());
      }
      if (handed_bytes >= send_window) can_send = false;
      current->send(frames.take());
    }
    log_line("done");
  }
  connected = true;
  last_rcount_time = riro::get_ms_time();
  last_received_time = last_rcount_time;
  remembered_peer_id = offered_peer_id;
  status("session_connect");
}

void rptSafeChannel::peer_restart_reset() {
  rcount = 0;
  sent_count = 0;
  sent.clear();
  queues.clear();
  reassembly.clear();
  rcount_threshold = 10;
}

void rptSafeChannel::invalid_reconnect() {
  big_lock_guard lock;
  // The records stay: the next framed channel resumes from them.
  status("invalid_reconnect");
  take_channel_down();
}

void rptSafeChannel::protocol_error() {
  big_lock_guard lock;
  failed = true;
  status("protocol_error");
  take_channel_down();
}

void rptSafeChannel::take_channel_down() {
  const object<rptChannel> current = channel;
  if (!current) return;
  current->stop();
  // A framed channel stopped before gives no broken() of its own.
  if (channel && channel.get() == current.get()) broken();
}

}  // namespace vopa
