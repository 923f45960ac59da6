/*
 * Computes the Digest answer to a parsed challenge. set_digest_auth takes method and target from
 * the request and calls the shorter get_digest_auth, which draws a cnonce when a qop will be used;
 * the longer overload checks the challenge, hashes and formats. Both overloads call choose_qop
 * with the same arguments, so they agree on whether a cnonce is needed.
 */
#include "http/auth_digest.h"

#include <vector>

#include "crypto/digest.h"
#include "crypto/random_bytes.h"
#include "riro/exception_wrap.h"
#include "base/strings.h"
#include "text/hex.h"

namespace xnet {

namespace {

// The qop list in lower case, each piece trimmed of spaces and tabs.
std::vector<std::string> qop_list(const auth_params& params) {
  std::vector<std::string> list;
  for (const std::string& piece : riro::split(",", riro::lc(riro::take(params, "qop")))) {
    std::string token = riro::trim(" \t", piece);
    // Empty pieces are dropped: "auth, ,AUTH-INT" gives "auth" and "auth-int".
    if (!token.empty()) list.push_back(token);
  }
  return list;
}

// "auth-int" when allowed and offered, else "auth" when offered, else "".
std::string choose_qop(const auth_params& params, bool allow_auth_int) {
  std::string qop;
  // "auth" is only remembered, since "auth-int" may still follow. "auth,auth-int" gives "auth-int"
  // when that is allowed and "auth" when it is not.
  for (const std::string& piece : qop_list(params)) {
    if (piece == "auth-int" && allow_auth_int) return piece;
    if (piece == "auth") qop = piece;
  }
  return qop;
}

std::string md5_hex(const std::string& text) { return riro::hexcode(vopa::get_md5(text)); }

[[noreturn]] void fail(const char* message) {
  riro::exception_wrap(__FILE__, __LINE__, "set_digest_auth").thr("/xnet/set_digest_auth", message);
}

}  // namespace

bool can_digest_auth(const auth_params& params, bool allow_auth_int) {
  std::string algorithm = riro::lc(riro::take(params, "algorithm"));
  // A challenge that names no algorithm counts as MD5.
  if (!algorithm.empty() && algorithm != "md5" && algorithm != "md5-sess") return false;
  // Without a qop the answer has no cnonce, which md5-sess needs for its key; plain MD5 can do
  // without.
  if (qop_list(params).empty()) return algorithm != "md5-sess";
  // A challenge offering only "auth-int" while that is not allowed is refused, not answered in the
  // form without qop.
  return !choose_qop(params, allow_auth_int).empty();
}

std::string get_digest_auth(const digest_request& request, const auth_params& params,
                            const std::string& user, const std::string& password,
                            bool allow_auth_int) {
  std::string cnonce;
  if (!choose_qop(params, allow_auth_int).empty()) {
    std::string bytes;
    riro::crypto_random_bytes(bytes, 16, true);
    cnonce = riro::hexcode(bytes);
  }
  return get_digest_auth(request, params, user, password, allow_auth_int, cnonce);
}

std::string get_digest_auth(const digest_request& request, const auth_params& params,
                            const std::string& user, const std::string& password,
                            bool allow_auth_int, const std::string& cnonce) {
  // The quoted helper below escapes nothing, so a quote in the name would end the field early.
  if (user.find('"') != std::string::npos) fail("Username cannot contain double quote");
  if (!can_digest_auth(params, allow_auth_int)) fail("Cannot perform digest authorization");

  const std::string qop = choose_qop(params, allow_auth_int);
  const std::string nonce = riro::take(params, "nonce");
  const std::string realm = riro::take(params, "realm");
  const std::string nc = "00000001";
  const bool session = riro::lc(riro::take(params, "algorithm")) == "md5-sess";

  std::string ha1 = md5_hex(user + ":" + realm + ":" + password);
  // The session form hashes the hex text of the first hash, not its raw bytes, together with both
  // nonces.
  if (session) ha1 = md5_hex(ha1 + ":" + nonce + ":" + cnonce);
  std::string a2 = request.method + ":" + request.uri;
  // With "auth-int" the answer also covers the body, so the body sent must be the one hashed here.
  if (qop == "auth-int") a2 += ":" + md5_hex(request.body);
  // With a qop the hashed text is ha1:nonce:nc:cnonce:qop:hash(a2), without one just
  // ha1:nonce:hash(a2). The fields sent below follow the same choice, as the server recomputes the
  // hash from them.
  std::string answer = ha1 + ":" + nonce;
  if (!qop.empty()) answer += ":" + nc + ":" + cnonce + ":" + qop;
  answer += ":" + md5_hex(a2);

  std::vector<std::string> items;
  auto quoted = [&items](const char* name, const std::string& value) {
    items.push_back(std::string(name) + "=\"" + value + "\"");
  };
  quoted("username", user);
  quoted("realm", realm);
  if (!qop.empty()) quoted("qop", qop);
  // Sent even when the challenge named no algorithm.
  quoted("algorithm", session ? "MD5-sess" : "MD5");
  quoted("uri", request.uri);
  quoted("nonce", nonce);
  if (!qop.empty()) {
    items.push_back("nc=" + nc);
    quoted("cnonce", cnonce);
  }
  quoted("response", md5_hex(answer));
  // Goes back unchanged, and only when the challenge carried it; an empty value counts as carried.
  if (params.count("opaque")) quoted("opaque", params.at("opaque"));
  if (params.count("charset")) items.push_back("charset=" + params.at("charset"));
  return "Digest " + riro::join(", ", items);
}

void set_digest_auth(riro::http& request, bool proxy, const auth_params& params,
                     const std::string& user, const std::string& password, bool allow_auth_int,
                     const std::string& body) {
  // Method and target enter the hash, so they must be final before this call; changing either
  // afterwards makes the response wrong.
  digest_request covered{request.method, request.target, body};
  request.set_field(get_field_authorization(proxy),
                    get_digest_auth(covered, params, user, password, allow_auth_int));
}

}  // namespace xnet
