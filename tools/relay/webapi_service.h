#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tools/relay/mux_service.h"
#include "tools/relay/relay_timer.h"
#include "tools/relay/webapi_sessions.h"

namespace standin {

// Which id a reply carries.
enum class webapi_reply_id {
  normal,     // the request's
  unknown,    // one the client never issued (the request's with bit 63 set)
  duplicate,  // the request's, and the reply goes out twice
};

// Knobs of the "WEBAPI2" service for tests of a client; they apply to
// requests that arrive from then on.
struct webapi_knobs {
  // Each reply goes out this long after its request arrived.
  std::chrono::milliseconds delay{0};
  // When above 1: replies are held until that many are held, then go out
  // last first.
  int reorder = 0;
  webapi_reply_id reply_id = webapi_reply_id::normal;
  // No request is answered.
  bool no_reply = false;
  // Each request breaks the client's whole connection in place of an answer
  // (mux_channel::break_stream).
  bool break_connection = false;
};

// The relay's "WEBAPI2" service on every connection (packets in
// webapi_packet.h). Each channel keeps the "hs" of the last session
// parameters it received; the tokens handed out are the relay's, so a new
// connection may go on with one.
// - "utils/login/1" -> {"data":{"sid":T}} with a new token T.
// - "utils/logout/1" -> {"result":{}}; the channel's "hs" is no longer
//   valid.
// - "utils/echo/1" -> {"result":{}} when the channel's "hs" is valid, else
//   {"result":{"errors":{"_":"/webapi/invalid-session"}}}.
// - with a session table (webapi_sessions.h):
//   "qortesna/session/list/1" -> {"result":{"code":"OK"},"data":{
//   "databaseIds":[...],"statusSizes":[n0,...,n4]}}, the ids grouped by
//   status; while the table's list error is set, {"result":{"code":"ERR",
//   "description":D}} (answer "error");
//   "qortesna/session/info/1" with "databaseId" -> {"result":{"code":"OK"},
//   "data":{"info":{"dbid","status" (its text),"code","createdOn"}}}; an
//   unknown id -> {"result":{"code":"ERR","description":"no such session"}}.
// - any other method -> {"result":{"errors":{"_":"/webapi/not-implemented"}}}.
// - a request of which only the id can be read -> the id alone.
// A packet without an id is dropped; a length above the bound ends the
// channel with "channel-error".
// Events (never a token): "webapi" per request with "method", "id",
// "session" ("1" when session parameters came with it, then "hs" "1" when
// they held a token) and "answer" ("data", "result", "invalid-session",
// "not-implemented", "failed", "none" or "break"); "webapi-error" with
// "message".
class webapi_service {
 public:
  webapi_service() = default;
  // Answers the sessions methods from the table, which must outlive the
  // service.
  explicit webapi_service(webapi_sessions* sessions) : m_sessions(sessions) {}
  webapi_service(const webapi_service&) = delete;
  webapi_service& operator=(const webapi_service&) = delete;

  // Registers "WEBAPI2" in the table; the service must outlive the relay.
  void add_to(mux_service_table& services);

  void set_knobs(const webapi_knobs& knobs);
  webapi_knobs knobs() const;

  // Tokens handed out and not logged out.
  std::size_t valid_tokens() const;

 private:
  class channel_service;
  std::string new_token();
  bool token_valid(const std::string& token) const;
  void invalidate(const std::string& token);
  webapi_sessions* const m_sessions = nullptr;
  mutable std::mutex m_mutex;  // guards what follows
  webapi_knobs m_knobs;
  std::set<std::string> m_tokens;

  // The delayed replies, sent after the delay knob in the order given; its
  // destructor drops what is still waiting (declared last: it goes first).
  thread_timer m_delays;
};

}  // namespace standin
