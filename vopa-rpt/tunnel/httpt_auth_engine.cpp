/*
 * Runs the HTTP exchange of a tunnel as a state machine that does no input or output of its own.
 * Received packets go into a queue, and received() then takes steps until one has to stop for more
 * data, a new connection, credentials or a final result. A 407 leads through the challenge answer
 * back to sending the same request with new fields, either on a new connection or, for the last
 * NTLM message, on the current one. The owner must follow the result codes: connection_was_reset,
 * set_credentials and flush_received throw when called in a state that does not expect them.
 */
#include "tunnel/httpt_auth_engine.h"

#include <utility>

#include "log/errlog.h"
#include "base/exception.h"
#include "base/fmt.h"
#include "conn/error_conn_link.h"
#include "http/auth_basic.h"
#include "http/auth_challenge.h"
#include "http/auth_digest.h"
#include "http/auth_ntlm.h"
#include "http/http_log_text.h"
#include "net/hostport.h"
#include "net/join_packet_handled.h"

namespace vopa {
namespace {

constexpr const char* log_area = "HTTP tunnel authenticator";

void note(const std::string& text) { errlog(log_area).log(0, text); }

// States of the exchange.
enum : int {
  // Must match the initial value of the state member in the class.
  constructed = 0,
  send_request_state = 1,
  read_head = 2,
  skip_body_then_accept = 3,
  skip_body_then_resend = 4,
  reconnect = 5,
  credentials_written = 6,
  answer_407 = 7,
  wait_for_credentials = 8,
  finished = -1,
};

// Changes ASCII letters only, so the result does not depend on the locale.
std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

// A successor does not inherit scheme_tried or ntlm_phase, so it may try a scheme again that its
// predecessor had used up. Credentials pass over only when host and port are equal, which keeps
// one proxy's password from being sent to another.
httpt_auth_engine::httpt_auth_engine(const riro::http& request_head, const std::string& host,
                                     int port, const httpt_auth_engine* predecessor,
                                     bool to_proxy)
    : queue(i_netmt_queue::create()),
      request(request_head),
      host_port(hostport::make(host, port)),
      via_proxy(to_proxy) {
  is_post = request.method == "POST";
  if (is_post) {
    if (!predecessor) throw exception::function("httpt_auth_engine");
    // Kept aside because the null probe overwrites the field with 0; after_credentials_written
    // puts it back.
    post_length = request.get_field("Content-Length");
  }
  if (predecessor) {
    auth_required = predecessor->auth_required;
    credential_rounds = predecessor->credential_rounds;
    if (predecessor->has_credentials && predecessor->host_port == host_port) {
      user = predecessor->user;
      password = predecessor->password;
      has_credentials = true;
    }
  }
}

long httpt_auth_engine::received(netbuf& data, netmt_packet_handled& handled, netbuf& out) {
  if (queue && !data.empty()) {
    note(format("Received [%1%]", http_log_text(data)));
    // New packets go behind those still queued, while put_front returns a remainder ahead of them;
    // the byte order of the connection depends on this difference.
    queue->push(data, handled, true);
  }
  if (state == constructed) {
    // When the proxy is known to want authentication, the POST first goes out without a body, so
    // the 407 can be collected before any real content is sent.
    if (is_post && auth_required) {
      note("Using null POST probe to retrieve server challenge");
      request.set_field("Content-Length", "0");
    }
    state = send_request_state;
  }
  long code = result;
  while (step(code, out) == keep_going) {
  }
  return code;
}

httpt_auth_engine::step_outcome httpt_auth_engine::step(long& code, netbuf& out) {
  // Makes the recorded result the default answer of a step. finish only stores the outcome and the
  // loop goes on; the next step lands in the default case and reports it from here.
  code = result;
  switch (state) {
    case send_request_state:
      return send_request(out);
    case read_head:
      return read_response_head(code);
    case skip_body_then_accept:
    case skip_body_then_resend:
      return skip_body();
    case reconnect:
      code = result_reset;
      return stop;
    case credentials_written:
      return after_credentials_written();
    case answer_407:
      return answer_challenge(code);
    case wait_for_credentials:
      // The request for credentials was already reported once by ask_for_credentials. Data
      // arriving meanwhile yields only "continue", so the owner is not told to ask again.
      code = result_continue;
      return stop;
    default:
      return stop;
  }
}

httpt_auth_engine::step_outcome httpt_auth_engine::send_request(netbuf& out) {
  // Clears the previous response, since its head and length would otherwise mix with the next one.
  // Whatever still needs the old response, such as the NTLM challenge or its body length, must be
  // done before this state.
  response = riro::http();
  response.is_request = false;
  request.pop(out);
  // A POST with a length of 1000 is accepted at once, without reading a response; one with length
  // "0" is the probe and goes on to wait for the response head.
  if (is_post && request.get_field("Content-Length") != "0") {
    // The body follows from the owner at once; a proxy that wants
    // credentials answers the null POST probe of a successor instead.
    note("Assuming OK for POST");
    finish(result_accepted);
    return keep_going;
  }
  state = read_head;
  return keep_going;
}

httpt_auth_engine::step_outcome httpt_auth_engine::read_response_head(long& code) {
  netbuf buffer;
  netmt_packet_handled token;
  if (!take_front(buffer, token)) return stop;
  netbuf rest;
  // An incomplete head stays in response, so the next packet continues the parse where this one
  // ended.
  if (!response.push(buffer, rest)) return stop;
  // Bytes behind the head belong to the body or already to the tunnel. They go back to the front,
  // with their token, for skip_body or flush_received.
  if (!rest.empty()) put_front(rest, token);
  return decide_on_status(code);
}

httpt_auth_engine::step_outcome httpt_auth_engine::decide_on_status(long& code) {
  // Only a GET that asks for an upgrade may be accepted by a 101, and for it a 200 is a failure,
  // since the server then did not switch protocols.
  bool upgrade = request.method == "GET" &&
                 lower(request.get_field("Connection")).find("upgrade") != std::string::npos;
  int status = response.status;
  if (status == 200 && !upgrade) {
    note("OK");
    // A body sent with the CONNECT answer must be counted off, or it would be taken for tunnel
    // data. For other methods the body is wanted and stays queued for flush_received.
    if (request.method == "CONNECT") {
      body_done = 0;
      state = skip_body_then_accept;
    } else {
      finish(result_accepted);
    }
  } else if (status == 101 && upgrade) {
    note("OK (protocol)");
    body_done = 0;
    state = skip_body_then_accept;
  } else if (status >= 300 && status <= 399) {
    std::string location = response.get_field("Location");
    note(format("Redirect (error): %1%", location));
    error_conn_link(location, 0);
    finish(result_failed);
  } else if (status == 407) {
    note(format("Proxy authorization required for %1%", request.method));
    if (!via_proxy) {
      // Only a proxy we were told to use may ask for proxy credentials.
      note("Proxy authorization asked by a host that is not a configured proxy");
      finish(result_failed);
      return keep_going;
    }
    auth_required = true;
    if (has_credentials) {
      state = answer_407;
    } else {
      note("Credentials were not (yet) provided");
      return ask_for_credentials(result_need_credentials, code);
    }
  } else {
    note(format("Cannot handle response code %1%", status));
    finish(result_failed);
  }
  return keep_going;
}

// Progress is kept in body_done, so the skip can stop for lack of data and resume in a later call.
// With a length of 100 and packets of 60 and 50 bytes, the first brings body_done to 60; of the
// second, 40 bytes are dropped and 10 return to the front of the queue. A length of zero or less
// skips nothing.
httpt_auth_engine::step_outcome httpt_auth_engine::skip_body() {
  long long length = response.content_length();
  while (body_done < length) {
    netbuf buffer;
    netmt_packet_handled token;
    if (!take_front(buffer, token)) return stop;
    long long remaining = length - body_done;
    if (buffer.size() > remaining) {
      buffer.erase_front(static_cast<int>(remaining));
      body_done += remaining;
      put_front(buffer, token);
    } else {
      body_done += buffer.size();
    }
    note(format("Waiting for response content to be complete (done = %1% bytes, total = %2% bytes)",
                body_done, length));
  }
  note("Response content done");
  if (state == skip_body_then_accept)
    finish(result_accepted);
  else
    state = send_request_state;
  return keep_going;
}

// Decides where the request with the new fields is sent. Digest, Basic and the first NTLM message
// go out on a new connection. An NTLM login thus runs: 407, reconnect, NEGOTIATE, 407 with the
// CHALLENGE, body skipped, AUTHENTICATE on the same connection.
httpt_auth_engine::step_outcome httpt_auth_engine::after_credentials_written() {
  // A POST sends its NEGOTIATE with the null probe; otherwise the real
  // length goes with the authenticated request.
  if (is_post && ntlm_phase != 1) request.set_field("Content-Length", post_length);
  if (ntlm_phase == 2) {
    // NTLM authenticates the connection: the AUTHENTICATE must follow the
    // CHALLENGE on the same one, after the 407's body.
    body_done = 0;
    state = skip_body_then_resend;
  } else {
    note("Resetting connection");
    state = reconnect;
  }
  return keep_going;
}

// Reached with a 407 in response and credentials at hand. The order of the checks matters: a 407
// in NTLM phase 1 is the expected CHALLENGE, whereas one after phase 2 or after a tried scheme
// means that the credentials were refused. Otherwise the first usable scheme is taken, in the
// order Digest, Basic, NTLM.
httpt_auth_engine::step_outcome httpt_auth_engine::answer_challenge(long& code) {
  if (ntlm_phase == 1) {
    note("NTLM 2->3");
    xnet::set_ntlm_ff_auth3(request, true, response, ntlm_domain, ntlm_user, password);
    ntlm_phase = 2;
    state = credentials_written;
    return keep_going;
  }
  if (ntlm_phase == 2 || scheme_tried) {
    note(ntlm_phase == 2 ? "NTLM authentication failed" : "HTTP authentication failed");
    return ask_for_credentials(result_rejected, code);
  }
  xnet::auth_challenges challenges = xnet::get_http_auth(response, true);
  auto digest = challenges.find("digest");
  if (digest != challenges.end() && xnet::can_digest_auth(digest->second, false)) {
    note("Trying Digest");
    scheme_tried = true;
    xnet::set_digest_auth(request, true, digest->second, user, password, false, std::string());
    state = credentials_written;
  } else if (challenges.count("basic")) {
    note("Trying Basic");
    scheme_tried = true;
    xnet::set_basic_auth(request, true, user, password);
    state = credentials_written;
  } else if (challenges.count("ntlm")) {
    note("Trying NTLM");
    split_ntlm_user();
    note(format("NTLM user=[%1%] domain=[%2%]", ntlm_user, ntlm_domain));
    xnet::set_ntlm_ff_auth1(request, true);
    ntlm_phase = 1;
    state = credentials_written;
  } else {
    note("No known authentication algorithm");
    finish(result_failed);
  }
  return keep_going;
}

httpt_auth_engine::step_outcome httpt_auth_engine::ask_for_credentials(long asked_code, long& code) {
  // The count passes to successors, so the limit holds across reconnects: with a limit of 3, the
  // fourth need for credentials fails the exchange.
  if (credential_rounds >= max_credential_rounds) {
    note(format("Giving up after %1% rounds of credentials", credential_rounds));
    finish(result_failed);
    return keep_going;
  }
  ++credential_rounds;
  state = wait_for_credentials;
  // Also remembered for set_credentials, which tells a first request from a refusal by it.
  result = asked_code;
  code = asked_code;
  return stop;
}

void httpt_auth_engine::finish(long outcome) {
  result = outcome;
  state = finished;
}

void httpt_auth_engine::set_credentials(const std::string& target, const std::string& new_user,
                                        const std::string& new_password) {
  // The answer comes later and from elsewhere, so it must name the proxy that this engine is
  // waiting for.
  if (state != wait_for_credentials || target != host_port)
    throw exception::function("set_credentials");
  user = new_user;
  password = new_password;
  has_credentials = true;
  // On a first request this engine itself can go on: the 407 is still in response, and the next
  // received() call answers it.
  if (result == result_need_credentials) {
    result = result_continue;
    state = answer_407;
  } else {
    // Refused credentials: a successor starts again with these ones and no
    // scheme tried.
    finish(result_new_attempt);
  }
}

void httpt_auth_engine::connection_was_reset() {
  if (state != reconnect) throw exception::function("connection_was_reset");
  // Drops what is left of the old connection, such as an unread 407 body, which would otherwise be
  // parsed as the start of the next response.
  queue = i_netmt_queue::create();
  state = send_request_state;
}

// Works once, after acceptance: it gives up the queue, so a second call throws and later
// received() calls no longer store data. Queued packets are merged in order into one buffer, with
// one joined token for them; if none are queued, data and handled come back empty.
void httpt_auth_engine::flush_received(netbuf& data, netmt_packet_handled& handled) {
  if (state != finished || result != result_accepted || !queue)
    throw exception::function("flush_received");
  data.clear();
  handled = netmt_packet_handled();
  refc_obj<i_netmt_join_packet_handled> join;
  netbuf buffer;
  netmt_packet_handled token;
  while (queue->pop(buffer, token, false)) {
    data.append_move(buffer);
    if (!join) join = i_netmt_join_packet_handled::create();
    join->add(token);
  }
  if (join) handled = make_packet_handled(join);
  queue = refc_obj<i_netmt_queue>();
}

bool httpt_auth_engine::take_front(netbuf& data, netmt_packet_handled& handled) {
  // An empty queue, or one already given up, reads as "no data yet", on which the callers stop.
  return queue && queue->pop(data, handled, false);
}

void httpt_auth_engine::put_front(netbuf& data, netmt_packet_handled& handled) {
  queue->push(data, handled, false);
}

void httpt_auth_engine::split_ntlm_user() {
  ntlm_domain.clear();
  ntlm_user = user;
  std::size_t at = user.find('@');
  if (at != std::string::npos) {
    ntlm_user = user.substr(0, at);
    ntlm_domain = user.substr(at + 1);
    return;
  }
  std::size_t slash = user.find('\\');
  if (slash != std::string::npos) {
    ntlm_domain = user.substr(0, slash);
    ntlm_user = user.substr(slash + 1);
    if (ntlm_domain == ".") ntlm_domain.clear();
  }
}

}  // namespace vopa
