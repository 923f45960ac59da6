#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "crypto/digest.h"
#include "netbuf/netbuf.h"
#include "runtime/object.h"
#include "vopa-conn-qortesna/rpt_safe_channel.h"
#include "vopa-conn-qortesna/safe_channel_control.h"
#include "vopa-conn-qortesna/safe_channel_trailer.h"
#include "vopa-rpt/vopa-conn-qortesna/safe_channel_harness.h"

namespace sc_test {

using secrets = std::map<std::string, std::string>;

// Reliable channels of one test over one switchboard, with their owners and
// factories; every channel made is stopped at the end.
class SafeChannelFixture : public testing::Test {
 protected:
  struct end {
    vopa::object<recording_owner> owner;
    vopa::object<board_factory> factory;
    vopa::object<vopa::rptSafeChannel> channel;
  };

  void TearDown() override {
    for (const end& e : m_made) EXPECT_TRUE(stop_and_wait(e.channel));
  }

  // A channel of the side, its secrets set, not yet started; protocol time
  // cut short.
  end make(int side, const secrets& given = {}) {
    end e;
    e.owner = vopa::object<recording_owner>(new recording_owner);
    e.factory = vopa::object<board_factory>(new board_factory(board, side));
    e.channel = vopa::object<vopa::rptSafeChannel>(
        new vopa::rptSafeChannel(side == switchboard::client, -2, e.owner));
    e.channel->set_reconnect_pause_ms(1);
    e.channel->set_stop_check_ms(1);
    e.channel->secret_set(given);
    m_made.push_back(e);
    return e;
  }
  static void start(const end& e, const std::string& initial) {
    e.channel->start(e.factory, -1, vopa::netbuf::from_string(initial));
  }
  static secrets secrets_of(const end& e) {
    secrets out;
    e.channel->secret_get(out);
    return out;
  }
  // A desk and a client that have met for the first time and exchanged
  // their initial packets.
  void first_contact(end& desk, end& client) {
    desk = make(switchboard::desk);
    client = make(switchboard::client);
    start(desk, "version d");
    start(client, "version c");
    ASSERT_TRUE(desk.owner->wait_status("session_connect"));
    ASSERT_TRUE(client.owner->wait_status("session_connect"));
    ASSERT_TRUE(desk.owner->wait_payloads(1));
    ASSERT_TRUE(client.owner->wait_payloads(1));
  }
  // Payloads of one sub-channel as heard by an owner.
  static std::vector<std::string> heard(const end& e, int sub_channel) {
    std::vector<std::string> out;
    for (const auto& [sub, payload] : e.owner->payloads())
      if (sub == sub_channel) out.push_back(payload);
    return out;
  }
  // Waits until both ends agree on what each has sent and received.
  static bool settled(const end& a, const end& b) {
    return eventually([&] {
      const vopa::rptSafeChannel::counters x = a.channel->current_counters();
      const vopa::rptSafeChannel::counters y = b.channel->current_counters();
      return x.queued_payloads == 0 && y.queued_payloads == 0 && x.rcount == y.sent_count &&
             y.rcount == x.sent_count;
    });
  }

  switchboard board;

 private:
  std::vector<end> m_made;
};

// The ids a played peer writes into its "auth2"; neither for a peer of the
// older form.
struct played_ids {
  std::optional<std::string> instance;
  std::optional<std::string> remembered;
};

// Plays a desk's part of the handshake on a framed channel of a real client:
// answers the client's "init" with an "init" and an "auth2" proving `secret`
// over the client's challenge (revealing it when `reveal`), reporting
// `rcount` and carrying `ids`.
inline bool play_desk_handshake(played_peer& desk, const std::string& secret, bool reveal,
                                unsigned long long rcount, const played_ids& ids = {}) {
  namespace control = vopa::safe_channel_control;
  vopa::netbuf message;
  if (!desk.wait_control(0, message) || control::take_command(message) != "init") return false;
  const control::init_message init = control::decode_init(message);
  control::init_message answer;
  answer.init2 = std::string(32, 'D');
  answer.fragmenter = true;
  desk.send(-2, control::encode_init(answer));
  control::auth2_message auth2;
  if (reveal) auth2.secret = secret;
  auth2.proof = vopa::get_md5(secret + init.init2.value_or(std::string()));
  auth2.rcount = rcount;
  auth2.instance = ids.instance;
  auth2.remembered = ids.remembered;
  desk.send(-2, control::encode_auth2(auth2));
  return true;
}

// The n-th control message (from 0) a played peer received, read as an
// "auth2"; false when it is not one.
inline bool auth2_of(played_peer& peer, std::size_t nth, vopa::safe_channel_control::auth2_message& out) {
  namespace control = vopa::safe_channel_control;
  vopa::netbuf message;
  if (!peer.wait_control(nth, message) || control::take_command(message) != "auth2") return false;
  out = control::decode_auth2(message);
  return true;
}

// A whole payload on a data sub-channel as a peer that cuts sends it.
inline vopa::netbuf whole_piece(const std::string& payload) {
  return vopa::safe_channel_trailer::append(vopa::netbuf::from_string(payload),
                                            vopa::safe_channel_trailer::whole);
}

// The counts of the "rcount" messages a played peer has received.
inline std::vector<unsigned long long> acknowledgements(played_peer& peer) {
  namespace control = vopa::safe_channel_control;
  std::vector<unsigned long long> counts;
  for (const peer_sink::frame& f : peer.sink->frames()) {
    if (f.sub_channel != -2) continue;
    vopa::netbuf message = vopa::netbuf::from_string(f.payload);
    if (control::take_command(message) == "rcount") counts.push_back(control::decode_rcount(message));
  }
  return counts;
}

}  // namespace sc_test
