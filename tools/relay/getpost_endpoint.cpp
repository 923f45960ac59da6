/*
 * Serves GET and POST requests whose path names a session id and joins those with the same id into
 * one stream. A request is checked first, then its session is found or made; a GET writes out what
 * the session's outbox holds, and a POST delivers its body to the session. The session map is
 * guarded by a mutex, while the caller's buffer carries bytes read but not yet used. A false
 * result tells the caller that the connection cannot carry another request.
 */
#include "tools/relay/getpost_endpoint.h"

#include <algorithm>
#include <deque>

#include "tools/relay/connection_io.h"
#include "tools/relay/stream_session.h"

namespace standin {
namespace {

const std::string path_prefix = "/webaccess/";

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two digits per byte; empty for an odd length or a non-digit.
std::optional<std::string> decode_hex(const std::string& text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  for (std::size_t at = 0; at < text.size(); at += 2) {
    const int high = hex_digit(text[at]);
    const int low = hex_digit(text[at + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // For "2f" this is 2 * 16 + 15 = 47, the byte "/".
    bytes += static_cast<char>(high * 16 + low);
  }
  return bytes;
}

// '%' and two digits; empty for a broken escape.
std::optional<std::string> decode_percent(const std::string& text) {
  std::string out;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '%') {
      out += text[at];
      continue;
    }
    // Both digits must lie inside the text: in "a%4" the escape is at 1, and 1 + 2 reaches the
    // size 3, so it is refused.
    if (at + 2 >= text.size()) return std::nullopt;
    const std::optional<std::string> byte = decode_hex(text.substr(at + 1, 2));
    if (!byte) return std::nullopt;
    out += *byte;
    at += 2;
  }
  return out;
}

// A decimal "Content-Length"; -1 when missing or not a plain number.
long long content_length(const http_request_head& head) {
  const std::string text = head.field("Content-Length");
  // Eighteen digits always fit into a long long, so the conversion below cannot overflow and
  // throw.
  if (text.empty() || text.size() > 18 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return -1;
  return std::stoll(text);
}

bool wants_close(const http_request_head& head) {
  return lower(head.field("Connection")).find("close") != std::string::npos;
}

}  // namespace

// For example "/webaccess/69643d37" decodes to "id=7" and gives the id "7".
std::optional<std::string> getpost_session_id(const std::string& path) {
  if (path.rfind(path_prefix, 0) != 0) return std::nullopt;
  const std::optional<std::string> parameters = decode_hex(path.substr(path_prefix.size()));
  if (!parameters || parameters->rfind("id=", 0) != 0) return std::nullopt;
  const std::string value = parameters->substr(3);
  // The "&" is looked for before the percent escapes are decoded, so an id may still contain one
  // written as "%26".
  if (value.find('&') != std::string::npos) return std::nullopt;
  std::optional<std::string> id = decode_percent(value);
  if (!id || id->empty()) return std::nullopt;
  return id;
}

getpost_endpoint::getpost_endpoint(stream_handler_factory make) : m_make(std::move(make)) {}

getpost_endpoint::~getpost_endpoint() {
  std::lock_guard<std::mutex> hold(m_mutex);
  for (auto& entry : m_sessions) entry.second->end();
}

std::shared_ptr<stream_session> getpost_endpoint::session(const std::string& id) {
  std::lock_guard<std::mutex> hold(m_mutex);
  // A new id gets a null entry here that the next line fills. Both happen under one lock, so two
  // first requests arriving together share a session.
  std::shared_ptr<stream_session>& found = m_sessions[id];
  if (!found) found = std::make_shared<stream_session>("getpost", m_make);
  return found;
}

bool getpost_endpoint::serve(connection_io& io, const http_request_head& head, std::string& buffer,
                             const http_answer& answer) {
  const std::optional<std::string> id = getpost_session_id(head.path());
  if (!id) {
    send_refusal(io, 404, answer);
    return false;
  }
  const bool get = head.method == "GET";
  const long long length = content_length(head);
  if (!get && head.method != "POST") {
    send_refusal(io, 400, answer);
    return false;
  }
  // Without a length the end of the body is unknown, and so is the start of any next request.
  if (!get && length < 0) {
    send_refusal(io, 411, answer);
    return false;
  }
  const std::shared_ptr<stream_session> found = session(*id);
  // Sessions are not taken out of the map when they finish, so a finished id does not start a new
  // stream.
  if (found->outbox().finished()) {
    send_refusal(io, 404, answer);
    return false;
  }
  const bool kept =
      get ? serve_get(io, *found, buffer, answer) : serve_post(io, *found, length, buffer, answer);
  return kept && !wants_close(head);
}

bool getpost_endpoint::serve_get(connection_io& io, stream_session& session, std::string& buffer,
                                 const http_answer& answer) {
  // A negative setting counts as 0, which sends the head with an empty body and keeps the
  // connection.
  long long remaining = std::max(0LL, answer.get_body_bytes);
  const http_fields fields = {{"Content-Length", std::to_string(remaining)},
                              {"Content-Type", "application/octet-stream"},
                              {"Cache-Control", "no-cache"}};
  send_head(io, response_head(200, fields, answer), answer);
  if (answer.close_after_head) return false;
  outbox_attachment attached(session.outbox(), io);
  while (remaining > 0) {
    std::deque<stream_outbox::item> items;
    session.outbox().take(items, static_cast<std::size_t>(remaining));
    for (const stream_outbox::item& item : items) {
      io.write_all(item.bytes);
      // Only framed items count towards the promised Content-Length; the others are written
      // without lowering the rest. The test for exactly 0 below relies on take() giving no more
      // framed bytes than it was asked for.
      if (item.framed) remaining -= static_cast<long long>(item.bytes.size());
    }
    if (remaining == 0) break;
    // The promised length can no longer be reached, so only closing the connection tells the
    // client that the body has ended.
    if (session.outbox().finished()) return false;
    // Waits for the handler's next bytes; anything the client sends
    // meanwhile belongs to its next request.
    if (io.read_some(buffer) == connection_io::wait_result::closed) return false;
  }
  return true;
}

bool getpost_endpoint::serve_post(connection_io& io, stream_session& session, long long length,
                                  std::string& buffer, const http_answer& answer) {
  const std::string head = response_head(200, {{"Content-Length", "0"}}, answer);
  if (answer.close_after_head) {
    send_head(io, head, answer);
    return false;
  }
  long long remaining = length;
  for (;;) {
    // Takes no more than the body's own bytes: with 10 remaining and 14 in the buffer, 10 are
    // delivered and 4 stay for the next request. A length of 0 delivers an empty part and is
    // answered without reading.
    const std::size_t part = static_cast<std::size_t>(
        std::min<long long>(remaining, static_cast<long long>(buffer.size())));
    session.deliver(std::string_view(buffer).substr(0, part));
    buffer.erase(0, part);
    remaining -= static_cast<long long>(part);
    if (remaining == 0) break;
    // The client left in the middle of the body: there is no answer, but the parts already
    // delivered stay with the session.
    if (io.read_some(buffer) == connection_io::wait_result::closed) return false;
  }
  send_head(io, head, answer);
  return true;
}

}  // namespace standin
