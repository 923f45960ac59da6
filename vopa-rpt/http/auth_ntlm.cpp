/*
 * Builds the client's two NTLM messages and puts them, Base64-encoded, into a request's
 * authorization field. The first is a fixed 32 bytes. The second answers the server's challenge:
 * the token is picked from the authenticate values, decoded and checked, then the password's hash
 * encrypts the challenge and the result is laid out behind a 64-byte header. No state is kept
 * between the two steps, so the caller must pass the response that carries the challenge. Failures
 * share one error code, and key material derived here is wiped after use.
 */
#include "http/auth_ntlm.h"

// The low-level DES functions are deprecated in OpenSSL 3 but remain the
// simplest way to one raw DES block (the EVP form needs the legacy provider).
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/des.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "base/byte_reader.h"
#include "base/byte_writer.h"
#include "base/exception.h"
#include "crypto/digest.h"
#include "crypto/random_bytes.h"
#include "http/auth_challenge.h"
#include "riro/exception_wrap.h"
#include "base/strings.h"
#include "text/base64.h"
#include "text/unicode.h"

namespace xnet {

namespace {

// The signature's last byte is its terminating NUL.
constexpr std::string_view signature("NTLMSSP", 8);
constexpr const char* error_code = "/xnet/set_ntlm_ff_auth3";

// The noreturn mark lets find_challenge_token end in this call without a return value.
[[noreturn]] void fail(const char* message) {
  riro::exception_wrap(__FILE__, __LINE__, "set_ntlm_ff_auth3").thr(error_code, message);
}

// Signature, type, six security buffers and the flags.
constexpr std::size_t authenticate_header_size = 64;
// Signature, type, flags and two empty security buffers.
constexpr std::size_t negotiate_size = 32;

// A security buffer: length, maximum length (the same), offset.
void put_buffer(vopa::byte_writer& out, size_t length, size_t offset) {
  out.write(static_cast<uint16_t>(length), vopa::byte_order::little);
  out.write(static_cast<uint16_t>(length), vopa::byte_order::little);
  out.write(static_cast<uint32_t>(offset), vopa::byte_order::little);
}

std::string base64(const std::string& bytes) {
  return riro::encode_base64(bytes.data(), static_cast<int>(bytes.size()), riro::base64_encoding)
      .to_string();
}

// The 8 key bytes from 7: each takes the next 7 bits, most significant
// first, in its upper bits; the lowest bit makes the parity odd.
void expand_des_key(const unsigned char* key7, DES_cblock& key) {
  // Input bit numbers run from 0 to 55 across the seven bytes, so output byte 1 starts at bit 7,
  // the lowest bit of key7[0]. Seven bytes of 0xff give 0xfe each time (seven ones, already odd),
  // and seven zero bytes give 0x01.
  for (int i = 0; i < 8; ++i) {
    unsigned bits = 0;
    for (int b = 0; b < 7; ++b) {
      int bit = i * 7 + b;
      bits = bits << 1 | ((key7[bit / 8] >> (7 - bit % 8)) & 1);
    }
    unsigned byte = bits << 1;
    if (__builtin_popcount(byte) % 2 == 0) byte |= 1;
    key[i] = static_cast<unsigned char>(byte);
  }
}

std::string local_host_name() {
  // The buffer starts zeroed and gethostname is told of one byte less, so a name that fills it is
  // still terminated.
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) fail("Cannot read the host name");
  return std::string(name, strnlen(name, sizeof name));
}

// The token of the first "NTLM <token>" value.
std::string find_challenge_token(const std::vector<std::string>& values) {
  for (const std::string& value : values) {
    // Exactly two pieces are required, so a bare "NTLM" without a token is passed over and the
    // search goes on.
    std::vector<std::string> pieces = riro::split(" ", value);
    if (pieces.size() == 2 && riro::lc(pieces[0]) == "ntlm") return pieces[1];
  }
  fail("No message type 2 response found");
}

}  // namespace

namespace ntlm {

std::string negotiate_message() {
  // The string gets its full size first because the writer fills its storage in place: 8 + 4 + 4 +
  // 8 + 8 = 32 bytes.
  std::string message(negotiate_size, '\0');
  vopa::byte_writer out(message.data(), message.size());
  out.write_bytes(signature);
  out.write(uint32_t{1}, vopa::byte_order::little);
  out.write(negotiate_flags, vopa::byte_order::little);
  put_buffer(out, 0, 0);
  put_buffer(out, 0, 0);
  return message;
}

std::string nt_hash(const std::string& password) {
  std::string units = riro::to_utf16le(password);
  std::string hash = riro::get_md4(units);
  // Only this UTF-16 copy of the password is wiped; the caller's string is left as it is.
  OPENSSL_cleanse(units.data(), units.size());
  return hash;
}

std::string desl(const std::string& hash, const std::string& challenge) {
  // 21 bytes make three 7-byte keys. The hash fills the first two and two bytes of the third,
  // whose other five stay zero.
  unsigned char keys[21] = {};
  // A shorter hash leaves zeros behind it and a longer one is cut at 16 bytes, so the copy stays
  // inside the array; the challenge is treated alike with 8.
  std::memcpy(keys, hash.data(), std::min<size_t>(hash.size(), 16));
  DES_cblock in = {};
  std::memcpy(in, challenge.data(), std::min<size_t>(challenge.size(), 8));
  std::string response;
  for (int i = 0; i < 3; ++i) {
    DES_cblock key;
    expand_des_key(keys + 7 * i, key);
    DES_key_schedule schedule;
    // The unchecked form accepts every key. These come from a hash, so a weak DES key can turn up
    // and must still be used.
    DES_set_key_unchecked(&key, &schedule);
    DES_cblock out;
    DES_ecb_encrypt(&in, &out, &schedule, DES_ENCRYPT);
    response.append(reinterpret_cast<const char*>(out), sizeof out);
    OPENSSL_cleanse(&schedule, sizeof schedule);
    OPENSSL_cleanse(key, sizeof key);
  }
  OPENSSL_cleanse(keys, sizeof keys);
  return response;
}

std::string authenticate_message(const std::string& challenge, const std::string& domain,
                                 const std::string& user, const std::string& password,
                                 const client_inputs& client) {
  // The target name's security buffer (at 12) is skipped: the name is not
  // used, so where it points does not matter (squid's ntlm_fake_auth, for
  // one, sends a garbage offset).
  vopa::byte_reader in(challenge);
  std::string_view magic, challenge_bytes;
  uint32_t type = 0, flags = 0;
  // The type is at offset 8, the flags at 20 and the server challenge at 24, so a message needs at
  // least 32 bytes.
  if (!in.read_bytes(signature.size(), magic) || magic != signature ||
      !in.read(type, vopa::byte_order::little) || type != 2 || !in.skip(8) ||
      !in.read(flags, vopa::byte_order::little) || !in.read_bytes(8, challenge_bytes))
    fail("Invalid message type 2");
  const std::string server_challenge(challenge_bytes);

  // The challenge's flags decide the encoding. Without the Unicode flag the names go out byte for
  // byte as the caller gave them.
  const bool unicode = flags & flag_unicode;
  std::string domain_bytes = unicode ? riro::to_utf16le(domain) : domain;
  std::string user_bytes = unicode ? riro::to_utf16le(user) : user;
  std::string workstation;
  // Each byte is widened with a zero high byte, which equals UTF-16LE for ASCII host names.
  for (char c : client.workstation) {
    workstation.push_back(c);
    if (unicode) workstation.push_back('\0');
  }

  std::string hash = nt_hash(password);
  std::string lm_response, nt_response;
  if (flags & flag_extended_session_security) {
    // Cut or padded to exactly 8 bytes, so that with the 16 zeros below the LM field has the 24
    // bytes its security buffer announces.
    std::string client_challenge = client.client_challenge.substr(0, 8);
    client_challenge.resize(8, '\0');
    lm_response = client_challenge + std::string(16, '\0');
    riro::md5 session;
    // The order counts: server challenge first, then the client's. The first 8 bytes of the MD5
    // replace the plain server challenge as DESL input, and the server can repeat this because the
    // LM field carries the client challenge.
    session.update(server_challenge.data(), server_challenge.size());
    session.update(client_challenge.data(), client_challenge.size());
    nt_response = desl(hash, session.finish().substr(0, 8));
  } else {
    // Without extended session security the same 24 bytes fill both response fields.
    nt_response = desl(hash, server_challenge);
    lm_response = nt_response;
  }
  // Wiped before the length check, which can throw.
  OPENSSL_cleanse(hash.data(), hash.size());

  const size_t d = domain_bytes.size(), u = user_bytes.size(), w = workstation.size();
  // Security buffer lengths are 16 bits; longer names would not fit them.
  if (d > 0xffff || u > 0xffff || w > 0xffff) fail("Domain or user name too long");
  const size_t payload_at = authenticate_header_size;
  std::string message(payload_at, '\0');
  // The writer points into the message's storage, so all header writes must come before the
  // payload is appended, which may move that storage.
  vopa::byte_writer out(message.data(), message.size());
  out.write_bytes(signature);
  out.write(uint32_t{3}, vopa::byte_order::little);
  // The buffers go out as LM, NT, domain, user, workstation and an empty session key, while the
  // payload starts with the names. With d = 6, u = 8 and w = 4 the domain is at 64, user at 70,
  // workstation at 78, LM at 82 and NT at 106, 130 bytes in all. A change to the payload order
  // must change these offsets too.
  put_buffer(out, 24, payload_at + d + u + w);
  put_buffer(out, 24, payload_at + d + u + w + 24);
  put_buffer(out, d, payload_at);
  put_buffer(out, u, payload_at + d);
  put_buffer(out, w, payload_at + d + u);
  put_buffer(out, 0, 0);
  // Only flags that the NEGOTIATE message offered are echoed: 0xa2898205 becomes 0x88205.
  out.write(flags & negotiate_flags, vopa::byte_order::little);
  message += domain_bytes + user_bytes + workstation + lm_response + nt_response;
  return message;
}

}  // namespace ntlm

std::string get_ntlm_auth1() { return "NTLM " + base64(ntlm::negotiate_message()); }

std::string get_ntlm_auth3(const std::vector<std::string>& authenticate_values,
                           const std::string& domain, const std::string& user,
                           const std::string& password) {
  std::string challenge = find_challenge_token(authenticate_values);
  try {
    // Decodes in place; a token that is not Base64 is reported just like a malformed message.
    riro::decode_base64(challenge, riro::base64_encoding);
  } catch (const vopa::exception&) {
    fail("Invalid message type 2");
  }
  ntlm::client_inputs client;
  // Drawn anew for each answer, though authenticate_message uses it only with extended session
  // security.
  riro::crypto_random_bytes(client.client_challenge, 8, true);
  client.workstation = local_host_name();
  return "NTLM " + base64(ntlm::authenticate_message(challenge, domain, user, password, client));
}

void set_ntlm_ff_auth1(riro::http& request, bool proxy) {
  request.set_field(get_field_authorization(proxy), get_ntlm_auth1());
}

void set_ntlm_ff_auth3(riro::http& request, bool proxy, const riro::http& response,
                       const std::string& domain, const std::string& user,
                       const std::string& password) {
  // The value is computed before set_field runs, so a throw leaves the old field in place.
  request.set_field(get_field_authorization(proxy),
                    get_ntlm_auth3(get_authenticate_values(response, proxy), domain, user, password));
}

}  // namespace xnet
