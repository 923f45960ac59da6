#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "http/http_header.h"

// NTLM (NTLMv1, with or without extended session security) for proxy
// authentication: a NEGOTIATE message first, then the AUTHENTICATE message
// that answers the proxy's CHALLENGE.
namespace xnet {

// The authorization field value "NTLM " + Base64 of the NEGOTIATE message.
std::string get_ntlm_auth1();

// The authorization field value "NTLM " + Base64 of the AUTHENTICATE
// message answering the first "NTLM <token>" among the authenticate field
// values. Domain, user and password are UTF-8. Throws vopa::exception
// "/xnet/set_ntlm_ff_auth3:..." when no value carries such a token, when
// the token is not a valid CHALLENGE message or when the host name cannot
// be read.
std::string get_ntlm_auth3(const std::vector<std::string>& authenticate_values,
                           const std::string& domain, const std::string& user,
                           const std::string& password);

// Set the request's get_field_authorization(proxy) field to get_ntlm_auth1,
// or to get_ntlm_auth3 of the response's authenticate values; the request
// is unchanged when that throws.
void set_ntlm_ff_auth1(riro::http& request, bool proxy);
void set_ntlm_ff_auth3(riro::http& request, bool proxy, const riro::http& response,
                       const std::string& domain, const std::string& user,
                       const std::string& password);

namespace ntlm {

// NEGOTIATE flags, and the mask applied to the CHALLENGE flags: UNICODE |
// OEM | REQUEST_TARGET | NTLM | ALWAYS_SIGN | EXTENDED_SESSIONSECURITY.
inline constexpr uint32_t negotiate_flags = 0x88207;
inline constexpr uint32_t flag_unicode = 0x1;
inline constexpr uint32_t flag_extended_session_security = 0x80000;

// The 32-byte NEGOTIATE message.
std::string negotiate_message();

// What the client side adds: the 8-byte client challenge (used only with
// extended session security) and the workstation name.
struct client_inputs {
  std::string client_challenge;
  std::string workstation;
};

// The AUTHENTICATE message answering the CHALLENGE message `challenge`.
// Throws vopa::exception "/xnet/set_ntlm_ff_auth3:Invalid message type 2"
// for a message that is too short or has another signature or type, and
// "...:Domain or user name too long" when a name does not fit a 16-bit
// length. The message's target name is not used.
std::string authenticate_message(const std::string& challenge, const std::string& domain,
                                 const std::string& user, const std::string& password,
                                 const client_inputs& client);

// MD4 of the password's UTF-16LE code units (16 bytes).
std::string nt_hash(const std::string& password);

// DESL: the 16-byte hash padded to three DES keys, each encrypting the
// 8-byte challenge (24 bytes).
std::string desl(const std::string& hash, const std::string& challenge);

}  // namespace ntlm

}  // namespace xnet
