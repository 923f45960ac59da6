/*
 * Drives the proxy authentication engine as a state machine, with strings in place of sockets. The
 * exchange helper feeds response bytes in, collects the request bytes that come out and returns
 * the result code, which tells the caller what to do next: wait, ask for credentials, reconnect,
 * build a successor engine or hand the connection over. The usual round is an empty feed to send
 * the request, a 407, set_credentials, an empty feed that asks for a reset, reset() and an empty
 * feed that sends the request with credentials. A successor takes over what its predecessor
 * learned, so the predecessor must still exist when the successor is constructed.
 */
#include "tunnel/httpt_auth_engine.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/exception.h"
#include "http/ntlm_messages.h"
#include "net/handled_probe.h"
#include "http/auth_ntlm.h"
#include "text/base64.h"

namespace {

using engine = vopa::httpt_auth_engine;

riro::http connect_request() {
  riro::http request = riro::get_http_request("CONNECT", "relay.example:443", 1, 1);
  request.set_field("Host", "relay.example:443");
  return request;
}

// The connection argument matters to the outcome: the engine looks for Upgrade in this field to
// decide whether 101 or 200 means success.
riro::http upgrade_request(const std::string& connection) {
  riro::http request = riro::get_http_request("GET", "/webaccess/wstun", 1, 1);
  request.set_field("Connection", connection);
  request.set_field("Upgrade", "websocket");
  return request;
}

riro::http post_request() {
  riro::http request = riro::get_http_request("POST", "http://relay.example/webaccess/1", 1, 1);
  // The length of the real request. Tests tell it apart from an empty probe, which carries
  // Content-Length: 0 instead.
  request.set_field("Content-Length", "1000");
  return request;
}

// The authenticate text must consist of whole field lines ending in CRLF, since Content-Length is
// appended directly to it; "" gives a 407 that offers no scheme. The length follows the body, so
// "deny" is announced as 4.
const std::string challenge_407(const std::string& authenticate, const std::string& body = "") {
  return "HTTP/1.1 407 Proxy Authentication Required\r\n" + authenticate +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string b64(const std::string& bytes) {
  return riro::encode_base64(bytes.data(), static_cast<int>(bytes.size()), riro::base64_encoding)
      .to_string();
}

// decode_base64 works in place, so the text is taken by value and the copy is returned.
std::string unb64(std::string text) {
  riro::decode_base64(text, riro::base64_encoding);
  return text;
}

const std::string ok_200 = "HTTP/1.1 200 Connection established\r\n\r\n";

// One authenticator with the bytes it sent on the current connection and
// the tokens it released.
struct exchange {
  explicit exchange(const riro::http& request, const engine* predecessor = nullptr,
                    bool via_proxy = true)
      : auth(std::make_unique<engine>(request, "proxy.example", 3128, predecessor, via_proxy)) {}

  // An empty feed carries no token and stands for "go on without input": it sends the request or
  // acts on new credentials. Output is appended to sent, so a test that wants only the latest
  // message clears sent first.
  long feed(const std::string& bytes, const std::string& token_name = "t") {
    vopa::netbuf data = vopa::netbuf::from_string(bytes);
    vopa::netmt_packet_handled token =
        bytes.empty() ? vopa::netmt_packet_handled() : handled_probe::token(releases, token_name);
    vopa::netbuf out;
    long code = auth->received(data, token, out);
    sent += out.to_string();
    return code;
  }

  // To be called only after result_reset; the engine throws if it is told of a reset while it
  // waits for credentials. Clearing sent keeps the next checks to the new connection.
  void reset() {
    auth->connection_was_reset();
    sent.clear();
  }

  // The token is local, so the reads it stands for are released when this returns.
  std::string flush() {
    vopa::netbuf data;
    vopa::netmt_packet_handled token;
    auth->flush_received(data, token);
    return data.to_string();
  }

  // The value of the proxy credential field in what was sent.
  std::string sent_authorization() const {
    std::size_t at = sent.find("Proxy-Authorization: ");
    if (at == std::string::npos) return "";
    // 21 is the length of "Proxy-Authorization: ". The search finds the first such field, so with
    // two requests in sent the older one would be returned.
    at += 21;
    return sent.substr(at, sent.find("\r\n", at) - at);
  }

  // Declared before auth and therefore destroyed after it, so tokens the engine still holds can
  // report their release here.
  handled_probe::release_log releases;
  std::unique_ptr<engine> auth;
  std::string sent;
};

TEST(httpt_auth_engine, connect_skips_the_announced_body_and_hands_over_the_rest) {
  exchange x(connect_request());
  EXPECT_EQ(x.feed(""), engine::result_continue);
  // rfind with position 0 can match only at the start, which makes it a prefix test.
  EXPECT_EQ(x.sent.rfind("CONNECT relay.example:443 HTTP/1.1\r\n", 0), 0u);

  // Content-Length is 5, so "body!" belongs to the response and is dropped; only "abc" is tunnel
  // data.
  EXPECT_EQ(x.feed("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nbody!abc", "head"),
            engine::result_accepted);
  {
    // The buffer starts filled to show that flush_received replaces its content rather than
    // appending to it.
    vopa::netbuf data = vopa::netbuf::from_string("stale");
    vopa::netmt_packet_handled token;
    x.auth->flush_received(data, token);
    EXPECT_EQ(data.to_string(), "abc");
    EXPECT_TRUE(x.releases.names().empty()) << "the joined token still holds the read";
  }
  // Leaving the block destroyed the joined token, and only then is the read "head" released.
  EXPECT_EQ(x.releases.names(), std::vector<std::string>{"head"});
  vopa::netbuf none;
  vopa::netmt_packet_handled token;
  // What was left over can be taken once; a second flush is an error and not an empty result.
  EXPECT_THROW(x.auth->flush_received(none, token), vopa::exception);
}

TEST(httpt_auth_engine, a_head_split_at_any_offset_gives_the_same_hand_over) {
  const std::string response = "HTTP/1.1 200 Connection established\r\nContent-Length: 4\r\n\r\nbodytunnel";
  // Six is the length of "tunnel". The cut stays below body_end, so the first part lacks at least
  // the last byte of "body" and must give result_continue; at body_end itself the first feed would
  // already be accepted. Cuts inside the status line, between CR and LF and inside the body are
  // all covered.
  const std::size_t body_end = response.size() - 6;
  for (std::size_t cut = 1; cut < body_end; ++cut) {
    SCOPED_TRACE(cut);
    exchange x(connect_request());
    x.feed("");
    EXPECT_EQ(x.feed(response.substr(0, cut), "first"), engine::result_continue);
    EXPECT_EQ(x.feed(response.substr(cut), "second"), engine::result_accepted);
    EXPECT_EQ(x.flush(), "tunnel");
  }
}

TEST(httpt_auth_engine, upgrade_status_decides_by_the_connection_field) {
  struct status_case {
    std::string connection;
    std::string response;
    long code;
  };
  // With Upgrade among the Connection values, 101 is success and 200 is failure; without it the
  // two change places. Upgrade is found in a list as well as alone. Redirects and server errors
  // fail.
  const std::vector<status_case> cases = {
      {"keep-alive, Upgrade", "HTTP/1.1 101 Switching Protocols\r\n\r\n", engine::result_accepted},
      {"keep-alive, Upgrade", "HTTP/1.1 200 OK\r\n\r\n", engine::result_failed},
      {"keep-alive", "HTTP/1.1 101 Switching Protocols\r\n\r\n", engine::result_failed},
      {"keep-alive", "HTTP/1.1 200 OK\r\n\r\n", engine::result_accepted},
      {"Upgrade", "HTTP/1.1 302 Found\r\nLocation: http://elsewhere/\r\n\r\n", engine::result_failed},
      {"Upgrade", "HTTP/1.1 503 Unavailable\r\n\r\n", engine::result_failed},
  };
  for (const status_case& c : cases) {
    SCOPED_TRACE(c.connection + " / " + c.response);
    exchange x(upgrade_request(c.connection));
    x.feed("");
    EXPECT_EQ(x.feed(c.response), c.code);
  }
}

TEST(httpt_auth_engine, basic_after_a_prompt_goes_on_a_new_connection) {
  exchange x(connect_request());
  x.feed("");
  EXPECT_EQ(x.feed(challenge_407("Proxy-Authenticate: Basic realm=\"squid\"\r\n")),
            engine::result_need_credentials);
  EXPECT_EQ(x.feed(""), engine::result_continue) << "still waiting for credentials";
  x.auth->set_credentials("proxy.example:3128", "alice", "secret");
  // Credentials alone send nothing. The next feed asks for a reset, because Basic goes out on a
  // fresh connection.
  EXPECT_EQ(x.feed(""), engine::result_reset);
  x.reset();
  EXPECT_EQ(x.feed(""), engine::result_continue);
  EXPECT_EQ(x.sent_authorization(), "Basic " + b64("alice:secret"));
  EXPECT_EQ(x.feed(ok_200 + "tls"), engine::result_accepted);
  EXPECT_EQ(x.flush(), "tls");
}

TEST(httpt_auth_engine, digest_is_preferred_and_basic_covers_what_digest_cannot) {
  struct scheme_case {
    std::string authenticate;
    std::string scheme;  // "" for a failed exchange
  };
  // The order of the fields does not decide: Digest wins although Basic comes first. A Digest with
  // SHA-256 is passed over for Basic, and NTLM is used only where Basic is not offered. Negotiate
  // alone, or no scheme, leaves nothing to answer with.
  const std::vector<scheme_case> cases = {
      {"Proxy-Authenticate: Basic realm=\"r\"\r\nProxy-Authenticate: Digest realm=\"r\", nonce=\"n\", qop=\"auth\"\r\n",
       "Digest "},
      {"Proxy-Authenticate: Digest realm=\"r\", nonce=\"n\", algorithm=SHA-256\r\nProxy-Authenticate: Basic realm=\"r\"\r\n",
       "Basic "},
      {"Proxy-Authenticate: NTLM\r\nProxy-Authenticate: Basic realm=\"r\"\r\n", "Basic "},
      {"Proxy-Authenticate: NTLM\r\n", "NTLM "},
      {"Proxy-Authenticate: Negotiate\r\n", ""},
      {"", ""},
  };
  for (const scheme_case& c : cases) {
    SCOPED_TRACE(c.authenticate);
    exchange first(connect_request());
    first.feed("");
    first.feed(challenge_407(c.authenticate));
    // The engine takes credentials only after asking, so the rows without a usable scheme prompt
    // too and fail at the next feed, not at the 407.
    first.auth->set_credentials("proxy.example:3128", "alice", "secret");
    long code = first.feed("");
    if (c.scheme.empty()) {
      EXPECT_EQ(code, engine::result_failed);
      continue;
    }
    EXPECT_EQ(code, engine::result_reset);
    first.reset();
    first.feed("");
    EXPECT_EQ(first.sent_authorization().rfind(c.scheme, 0), 0u) << first.sent_authorization();
  }
}

TEST(httpt_auth_engine, refused_credentials_start_a_successor_with_the_new_ones) {
  exchange x(connect_request());
  x.feed("");
  x.feed(challenge_407("Proxy-Authenticate: Basic realm=\"r\"\r\n"));
  x.auth->set_credentials("proxy.example:3128", "alice", "wrong");
  x.feed("");
  x.reset();
  x.feed("");
  // A 407 on a request that already carried credentials is result_rejected, not
  // result_need_credentials, so the caller can tell a refusal from a first prompt.
  EXPECT_EQ(x.feed(challenge_407("Proxy-Authenticate: Basic realm=\"r\"\r\n")), engine::result_rejected);
  x.auth->set_credentials("proxy.example:3128", "alice", "right");
  // This engine is finished after result_new_attempt. The caller builds another one from it, and
  // the new credentials travel along.
  EXPECT_EQ(x.feed(""), engine::result_new_attempt);

  exchange next(connect_request(), x.auth.get());
  next.feed("");
  EXPECT_EQ(next.sent_authorization(), "") << "a successor starts without schemes tried";
  // The successor first sends a bare request and learns the scheme from the 407. Then it goes
  // straight to result_reset, as it already has "alice:right".
  EXPECT_EQ(next.feed(challenge_407("Proxy-Authenticate: Basic realm=\"r\"\r\n")), engine::result_reset)
      << "it answers with the carried credentials without asking";
  next.reset();
  next.feed("");
  EXPECT_EQ(next.sent_authorization(), "Basic " + b64("alice:right"));
}

TEST(httpt_auth_engine, a_provider_repeating_refused_credentials_is_asked_three_times_at_most) {
  const std::string refusal = challenge_407("Proxy-Authenticate: Basic realm=\"r\"\r\n");
  std::unique_ptr<exchange> x = std::make_unique<exchange>(connect_request());
  x->feed("");
  long code = x->feed(refusal);
  // Counts over the whole chain of engines. The limit holds only if the number of rounds passes
  // from predecessor to successor; a count kept per engine would start again at each new attempt.
  int prompts = 0;
  while (code == engine::result_need_credentials || code == engine::result_rejected) {
    ++prompts;
    x->auth->set_credentials("proxy.example:3128", "alice", "same");
    code = x->feed("");
    if (code == engine::result_new_attempt) {
      // Built before x is replaced, because the constructor still reads the old engine.
      auto next = std::make_unique<exchange>(connect_request(), x->auth.get());
      x = std::move(next);
      x->feed("");
      code = x->feed(refusal);
    }
    if (code == engine::result_reset) {
      x->reset();
      x->feed("");
      code = x->feed(refusal);
    }
    // Turns an endless exchange into a failure, well above the expected three prompts.
    ASSERT_LE(prompts, 10) << "looping";
  }
  EXPECT_EQ(prompts, engine::max_credential_rounds);
  EXPECT_EQ(code, engine::result_failed);
}

TEST(httpt_auth_engine, credentials_are_taken_only_when_asked_for_and_for_its_own_proxy) {
  exchange x(connect_request());
  // Nothing has been sent and no 407 has come, so there is no prompt to answer.
  EXPECT_THROW(x.auth->set_credentials("proxy.example:3128", "a", "b"), vopa::exception);
  x.feed("");
  x.feed(challenge_407("Proxy-Authenticate: Basic realm=\"r\"\r\n"));
  // The name must match in host and in port; a wrong one throws and leaves the prompt open, which
  // the accepted call further down shows.
  EXPECT_THROW(x.auth->set_credentials("other.example:3128", "a", "b"), vopa::exception);
  EXPECT_THROW(x.auth->set_credentials("proxy.example:8080", "a", "b"), vopa::exception);
  EXPECT_THROW(x.auth->connection_was_reset(), vopa::exception);
  x.auth->set_credentials("proxy.example:3128", "a", "b");

  engine moved(connect_request(), "other.example", 3128, x.auth.get(), true);
  EXPECT_TRUE(moved.get_auth_required());
}

TEST(httpt_auth_engine, a_407_from_a_host_that_is_not_a_proxy_fails_without_asking) {
  // The last argument says that the peer is not a proxy, so its 407 must not lead to a prompt for
  // proxy credentials.
  exchange x(upgrade_request("Upgrade"), nullptr, false);
  x.feed("");
  EXPECT_EQ(x.feed(challenge_407("Proxy-Authenticate: Basic realm=\"r\"\r\n")), engine::result_failed);
}

TEST(httpt_auth_engine, post_needs_a_predecessor_and_probes_only_when_a_proxy_asked) {
  // A POST cannot open a session by itself: without a predecessor to learn from, the constructor
  // throws.
  EXPECT_THROW(engine(post_request(), "proxy.example", 3128, nullptr, true), vopa::exception);

  exchange quiet(connect_request());
  quiet.feed("");
  quiet.feed(ok_200);
  exchange post(post_request(), quiet.auth.get());
  // No proxy has asked so far, so the real head goes out and the engine accepts at once, without
  // waiting for a response. The body has to follow the head first.
  EXPECT_EQ(post.feed(""), engine::result_accepted);
  EXPECT_NE(post.sent.find("Content-Length: 1000\r\n"), std::string::npos);

  exchange asked(connect_request());
  asked.feed("");
  asked.feed(challenge_407("Proxy-Authenticate: Basic realm=\"r\"\r\n"));
  asked.auth->set_credentials("proxy.example:3128", "alice", "secret");
  exchange probe(post_request(), asked.auth.get());
  // A proxy that asked before may ask again, so an empty POST goes first to draw the 407 before
  // the 1000 bytes are committed. After the reset the real head carries the credentials and is
  // accepted immediately.
  EXPECT_EQ(probe.feed(""), engine::result_continue);
  EXPECT_NE(probe.sent.find("Content-Length: 0\r\n"), std::string::npos);
  EXPECT_EQ(probe.feed(challenge_407("Proxy-Authenticate: Basic realm=\"r\"\r\n")), engine::result_reset);
  probe.reset();
  EXPECT_EQ(probe.feed(""), engine::result_accepted);
  EXPECT_NE(probe.sent.find("Content-Length: 1000\r\n"), std::string::npos);
  EXPECT_EQ(probe.sent_authorization(), "Basic " + b64("alice:secret"));
}

TEST(httpt_auth_engine, ntlm_runs_its_three_messages_with_the_challenge_on_one_connection) {
  exchange x(connect_request());
  x.feed("");
  x.feed(challenge_407("Proxy-Authenticate: NTLM\r\n"));
  x.auth->set_credentials("proxy.example:3128", "CORP\\jdoe", "Password");
  EXPECT_EQ(x.feed(""), engine::result_reset);
  x.reset();
  x.feed("");
  EXPECT_EQ(x.sent_authorization(), xnet::get_ntlm_auth1());

  // Drops the first message, as sent_authorization would find it before the third.
  x.sent.clear();
  const std::string token = b64(ntlm_messages::challenge(0x80201));
  // The challenge gives result_continue and not result_reset, because NTLM ties its messages to
  // one connection. The engine must also skip the four bytes "deny" before it reads the next
  // response.
  EXPECT_EQ(x.feed(challenge_407("Proxy-Authenticate: Basic realm=\"r\"\r\nProxy-Authenticate: NTLM " +
                                     token + "\r\n",
                                 "deny")),
            engine::result_continue);
  // Five characters, "NTLM ", precede the base64 text.
  std::string authenticate = unb64(x.sent_authorization().substr(5));
  ASSERT_GE(authenticate.size(), 12u);
  // Eight bytes of signature including its NUL, then message type 3 as a little-endian 32-bit
  // number. The explicit length 12 keeps the string from ending at the first NUL.
  EXPECT_EQ(authenticate.substr(0, 12), std::string("NTLMSSP\0\3\0\0\0", 12));
  EXPECT_EQ(x.feed(ok_200), engine::result_accepted);

  exchange refused(connect_request());
  refused.feed("");
  refused.feed(challenge_407("Proxy-Authenticate: NTLM\r\n"));
  refused.auth->set_credentials("proxy.example:3128", "jdoe", "p");
  refused.feed("");
  refused.reset();
  refused.feed("");
  refused.feed(challenge_407("Proxy-Authenticate: NTLM " + token + "\r\n"));
  // NTLM without a token after the third message is a refusal, not the start of another handshake.
  EXPECT_EQ(refused.feed(challenge_407("Proxy-Authenticate: NTLM\r\n")), engine::result_rejected);
}

// The user and domain fields of an AUTHENTICATE message with UTF-16LE names
// that are plain ASCII.
std::string ascii_field(const std::string& message, std::size_t at) {
  // A field is described by a 16-bit length at its offset and a 32-bit position four bytes later;
  // the text itself lies elsewhere in the message.
  std::string wide = message.substr(ntlm_messages::get32(message, at + 4), ntlm_messages::get16(message, at));
  std::string narrow;
  // Keeps the low byte of each two-byte unit, so "j\0d\0" becomes "jd". Names outside ASCII would
  // be mangled.
  for (std::size_t i = 0; i < wide.size(); i += 2) narrow += wide[i];
  return narrow;
}

TEST(httpt_auth_engine, ntlm_user_names_split_into_user_and_domain) {
  struct name_case {
    std::string given, user, domain;
  };
  // An @ takes precedence over a backslash, and the first @ is the one that splits:
  // "jdoe@corp@example" gives the domain "corp@example". The domain "." is sent as an empty one.
  const std::vector<name_case> cases = {
      {"jdoe", "jdoe", ""},
      {"CORP\\jdoe", "jdoe", "CORP"},
      {".\\jdoe", "jdoe", ""},
      {"jdoe@corp.example", "jdoe", "corp.example"},
      {"jdoe@corp@example", "jdoe", "corp@example"},
      {"CORP\\jdoe@corp.example", "CORP\\jdoe", "corp.example"},
  };
  const std::string token = b64(ntlm_messages::challenge(0x80201));
  for (const name_case& c : cases) {
    SCOPED_TRACE(c.given);
    exchange x(connect_request());
    x.feed("");
    x.feed(challenge_407("Proxy-Authenticate: NTLM\r\n"));
    x.auth->set_credentials("proxy.example:3128", c.given, "p");
    x.feed("");
    x.reset();
    x.feed("");
    x.sent.clear();
    x.feed(challenge_407("Proxy-Authenticate: NTLM " + token + "\r\n"));
    std::string message = unb64(x.sent_authorization().substr(5));
    // The domain is described at offset 28 and the user at 36 of the AUTHENTICATE message.
    EXPECT_EQ(ascii_field(message, 28), c.domain);
    EXPECT_EQ(ascii_field(message, 36), c.user);
  }
}

TEST(httpt_auth_engine, ntlm_without_a_challenge_fails_the_exchange) {
  exchange x(connect_request());
  x.feed("");
  x.feed(challenge_407("Proxy-Authenticate: NTLM\r\n"));
  x.auth->set_credentials("proxy.example:3128", "jdoe", "p");
  x.feed("");
  x.reset();
  x.feed("");
  // A token that is no NTLM challenge makes the call throw instead of returning result_failed, so
  // a caller has to handle both ways of failing.
  EXPECT_THROW(x.feed(challenge_407("Proxy-Authenticate: NTLM bm90IGEgY2hhbGxlbmdl\r\n")),
               vopa::exception);
}

}  // namespace
