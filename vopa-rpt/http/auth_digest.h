#pragma once

#include <string>

#include "http/auth_challenge.h"

namespace xnet {

// Whether get_digest_auth can answer a Digest challenge with these
// parameters: algorithm absent, "MD5" or "MD5-sess"; a qop list (split at
// ',', pieces trimmed) offering "auth", or "auth-int" when allowed; no qop
// is accepted except with MD5-sess, which needs a client nonce.
bool can_digest_auth(const auth_params& params, bool allow_auth_int);

// What the answer covers: the request line and, for "auth-int", the body.
struct digest_request {
  std::string method;
  std::string uri;
  std::string body;
};

// The authorization field value "Digest ..." answering the challenge with
// nonce count 00000001. The client nonce is 16 bytes of the crypto generator
// as hex. Throws vopa::exception "/xnet/set_digest_auth:..." when user holds
// '"' or the challenge cannot be answered.
std::string get_digest_auth(const digest_request& request, const auth_params& params,
                            const std::string& user, const std::string& password,
                            bool allow_auth_int);

// The same with the client nonce given (used only when a qop is chosen).
std::string get_digest_auth(const digest_request& request, const auth_params& params,
                            const std::string& user, const std::string& password,
                            bool allow_auth_int, const std::string& cnonce);

// Sets the request's get_field_authorization(proxy) field to the answer for
// its method and target; body is the request body. The request is unchanged
// when the answer throws.
void set_digest_auth(riro::http& request, bool proxy, const auth_params& params,
                     const std::string& user, const std::string& password, bool allow_auth_int,
                     const std::string& body);

}  // namespace xnet
