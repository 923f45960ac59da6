#pragma once

#include <optional>
#include <string>

#include "netbuf/netbuf.h"

namespace vopa {

// The messages of a reliable channel's control sub-channel, each one packet
// (packet/packet.h) whose command name is pushed last. Readers take the
// fields in reverse order of writing.
namespace safe_channel_control {

// "init": sent by the client on each new framed channel and answered by the
// desk. Fields in writing order: init2, vint, secret auth, fragmenter,
// rcount. The fields before rcount are optional for the reader (an older
// peer writes fewer): reading stops at the first one that is missing or
// cannot be decoded.
struct init_message {
  std::optional<std::string> init2;      // the writer's challenge
  bool vint = false;                     // switch to LEB128 frame lengths
  std::string secret_auth;               // asks the reader for an "auth" proof
  std::optional<bool> fragmenter;        // the writer cuts and reassembles
  unsigned long long rcount = 0;
};

// "auth2": the proof of the shared secret over the reader's init2, and the
// secret itself when the writer reveals it. Fields in writing order:
// remembered, instance, secret, proof, rcount. The first two are written
// before the fields an older reader takes, so it never reads them; an older
// writer leaves them out, and reading stops without an error at the first
// one that is missing or cannot be decoded.
struct auth2_message {
  // The writer's instance id: random, made once per reliable channel
  // object, so an end restored from saved secrets has a new one.
  std::optional<std::string> instance;
  // The instance id of the peer the writer last completed a resume with
  // (empty: none, or a peer without ids). Written only with `instance`.
  std::optional<std::string> remembered;
  std::string secret;
  std::string proof;
  unsigned long long rcount = 0;
};

netbuf encode_init(const init_message& m);
netbuf encode_auth2(const auth2_message& m);
netbuf encode_auth(const std::string& proof);
netbuf encode_rcount(unsigned long long count);

// Takes the command name off `message`. Throws vopa::exception when the
// message does not end with a string.
std::string take_command(netbuf& message);

// Read the rest of a message after take_command. Mandatory fields that
// cannot be decoded throw vopa::exception.
init_message decode_init(netbuf& message);
auth2_message decode_auth2(netbuf& message);
std::string decode_auth(netbuf& message);
unsigned long long decode_rcount(netbuf& message);

// The 16-byte MD5 proof of `secret` over `challenge`.
std::string proof(const std::string& secret, const std::string& challenge);
// Compares two byte strings in time that depends only on their lengths.
bool same_bytes(const std::string& a, const std::string& b);

}  // namespace safe_channel_control

}  // namespace vopa
