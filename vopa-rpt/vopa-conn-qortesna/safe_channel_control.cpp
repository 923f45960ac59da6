/*
 * Converts the handshake and acknowledgement messages of a reliable channel to packets and back. A
 * packet works as a stack: an encoder pushes the command name last, take_command pops it first,
 * and the matching decoder then pops the fields in the opposite order to its encoder. Optional
 * fields lie at the bottom, where their absence disturbs nothing above them.
 */
#include "vopa-conn-qortesna/safe_channel_control.h"

#include "base/exception.h"
#include "crypto/digest.h"
#include "packet/packet.h"

namespace vopa {

namespace safe_channel_control {

// An unset fragmenter goes out as false, so the reader finds the field present either way. Only
// init2 may be left out: a gap higher up would shift the fields below it.
netbuf encode_init(const init_message& m) {
  netbuf out;
  if (m.init2) vopa_packet<std::string>::push(out, *m.init2);
  vopa_packet<bool>::push(out, m.vint);
  vopa_packet<std::string>::push(out, m.secret_auth);
  vopa_packet<bool>::push(out, m.fragmenter.value_or(false));
  vopa_packet<unsigned long long>::push(out, m.rcount);
  vopa_packet<const char*>::push(out, "init");
  return out;
}

netbuf encode_auth2(const auth2_message& m) {
  netbuf out;
  if (m.instance) {
    // Nested under the instance because, written alone, it would lie where decode_auth2 expects
    // the instance id and be taken for it.
    if (m.remembered) vopa_packet<std::string>::push(out, *m.remembered);
    vopa_packet<std::string>::push(out, *m.instance);
  }
  vopa_packet<std::string>::push(out, m.secret);
  vopa_packet<std::string>::push(out, m.proof);
  vopa_packet<unsigned long long>::push(out, m.rcount);
  vopa_packet<const char*>::push(out, "auth2");
  return out;
}

netbuf encode_auth(const std::string& proof) {
  netbuf out;
  vopa_packet<std::string>::push(out, proof);
  vopa_packet<const char*>::push(out, "auth");
  return out;
}

netbuf encode_rcount(unsigned long long count) {
  netbuf out;
  vopa_packet<unsigned long long>::push(out, count);
  vopa_packet<const char*>::push(out, "rcount");
  return out;
}

std::string take_command(netbuf& message) {
  std::string command;
  vopa_packet<std::string>::pop(message, command);
  return command;
}

init_message decode_init(netbuf& message) {
  init_message m;
  vopa_packet<unsigned long long>::pop(message, m.rcount);
  // An older peer writes fewer fields: what is missing keeps its default.
  try {
    if (message.empty()) return m;
    bool fragmenter = false;
    vopa_packet<bool>::pop(message, fragmenter);
    // Assigned only after the pop succeeded, so a failed read leaves the optional absent and the
    // channel keeps its current fragmenter setting.
    m.fragmenter = fragmenter;
    if (message.empty()) return m;
    vopa_packet<std::string>::pop(message, m.secret_auth);
    if (message.empty()) return m;
    vopa_packet<bool>::pop(message, m.vint);
    if (message.empty()) return m;
    std::string init2;
    vopa_packet<std::string>::pop(message, init2);
    m.init2 = std::move(init2);
  } catch (const exception&) {
    // Reading stops at the first field that is not there: the fields read
    // so far stand, the rest keep their defaults.
  }
  return m;
}

auth2_message decode_auth2(netbuf& message) {
  auth2_message m;
  // These three pops stay outside the try: a count that silently fell back to 0 could make the
  // channel take the peer for restarted and clear its queues.
  vopa_packet<unsigned long long>::pop(message, m.rcount);
  vopa_packet<std::string>::pop(message, m.proof);
  vopa_packet<std::string>::pop(message, m.secret);
  // Written only by writers that know instance ids.
  try {
    if (message.empty()) return m;
    std::string instance;
    vopa_packet<std::string>::pop(message, instance);
    m.instance = std::move(instance);
    if (message.empty()) return m;
    std::string remembered;
    vopa_packet<std::string>::pop(message, remembered);
    m.remembered = std::move(remembered);
  } catch (const exception&) {
    // As with "init": what was read stands, the rest stays absent.
  }
  return m;
}

std::string decode_auth(netbuf& message) {
  std::string proof;
  vopa_packet<std::string>::pop(message, proof);
  return proof;
}

unsigned long long decode_rcount(netbuf& message) {
  unsigned long long count = 0;
  vopa_packet<unsigned long long>::pop(message, count);
  return count;
}

std::string proof(const std::string& secret, const std::string& challenge) {
  return get_md5(secret + challenge);
}

bool same_bytes(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  // Gathers the differing bits of each pair instead of leaving at the first mismatch: 0x41 against
  // 0x43 leaves 0x02 set, and no later byte can clear it.
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

}  // namespace safe_channel_control

}  // namespace vopa
