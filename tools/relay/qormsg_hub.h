#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/relay/mux_service.h"

namespace standin {

class results_intake;

// The relay's "QORMSG" service on every connection: each frame from a
// client is one named message (its arguments in the vopa_packet encoding,
// then the name as a string, then a reserved integer 0), which is recorded;
// and the relay can push a named message to the client of a connection.
// Event: "message" with "name" and "size" (of the arguments, never their
// bytes). Each message also goes to the results intake when there is one.
//
// The session's recording upload "rec" and live chat "chat_live" carry what
// the customer's screen and chat showed: of them only the size is kept, and
// per connection their count and total size; their events add "count" and
// "total", the connection's so far.
class qormsg_hub {
 public:
  struct message {
    int connection;
    std::string name;
    std::string arguments;  // as the sender pushed them; empty for "rec" and "chat_live"
    std::size_t size = 0;   // of the arguments as they came
  };
  struct tally {
    std::size_t count = 0;
    std::size_t bytes = 0;
  };

  // Registers "QORMSG" in the table; the hub, and the intake (null: none),
  // must outlive the relay.
  void add_to(mux_service_table& services, results_intake* results = nullptr);

  // The message's bytes: the arguments, the name, the reserved 0.
  static std::string encode(const std::string& name, const std::string& arguments);
  // Throws vopa::exception when the bytes do not end with a name and the
  // reserved integer.
  static message decode(std::string bytes);

  // Sends to the client of the connection on its latest "QORMSG" channel;
  // false when it has none open.
  bool push(int connection, const std::string& name, const std::string& arguments = "");
  // Every message so far, once there are at least `count` or the limit has
  // passed.
  std::vector<message> wait_for(std::size_t count, std::chrono::milliseconds limit);
  // The "rec" or "chat_live" messages of the connection so far.
  tally kept(int connection, const std::string& name) const;

 private:
  class service;

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::map<std::pair<int, std::string>, tally> m_kept;
  std::map<int, std::weak_ptr<mux_channel>> m_channels;
  std::vector<message> m_messages;
};

}  // namespace standin
