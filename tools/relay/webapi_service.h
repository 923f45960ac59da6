#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tools/relay/mux_service.h"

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
  webapi_service();
  // Waits for the delayed replies' thread.
  ~webapi_service();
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
  struct delayed {
    std::chrono::steady_clock::time_point due;
    std::shared_ptr<mux_channel> channel;
    std::string bytes;
  };

  std::string new_token();
  bool token_valid(const std::string& token) const;
  void invalidate(const std::string& token);
  // Sends at `due`, in the order given for equal times.
  void send_later(std::chrono::steady_clock::time_point due, std::shared_ptr<mux_channel> channel,
                  std::string bytes);
  void delay_loop();

  mutable std::mutex m_mutex;  // guards what follows
  std::condition_variable m_changed;
  webapi_knobs m_knobs;
  std::set<std::string> m_tokens;
  std::vector<delayed> m_delayed;
  bool m_stopping = false;
  std::thread m_delayer;  // started with the first delayed reply
};

}  // namespace standin
