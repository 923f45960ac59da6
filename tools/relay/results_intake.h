#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "tools/relay/mux_service.h"

namespace standin {

class relay_sessions;

// The results an end posts after its session, on a connection of their own:
// the named message "id" (the session's id, then its key, as pushed) names
// the session, and each "message" that follows carries one result (its
// name, then a map of strings, as pushed), which the end confirms with the
// control call 10 (must log in?) before it sends the next.
//
// A result is taken only on a connection whose latest "id" named an open or
// closed session with its right key (relay_sessions::knows); an "id" that
// names none leaves the connection unnamed. A result that is not taken (no
// id yet, or unreadable) is refused through the connection's next control
// call 10, which gets an error reply in place of its answer: 16 "no such
// session" without an id, 1 "unreadable result" for a packet that is no
// name and map. Other named messages ("software_type", ...) are not looked
// at. Event per result taken: "results" with "sid" and "name" (never a
// key, nor a value of the map). Any thread may use it; the sessions must
// outlive it.
class results_intake {
 public:
  struct refusal {
    long code;
    std::string text;
  };
  struct session_id {
    std::string sid, key;
  };
  struct result {
    std::string name;
    std::map<std::string, std::string> values;
  };

  explicit results_intake(const relay_sessions& sessions) : m_sessions(sessions) {}

  // A named message from the connection of `context`.
  void take(const mux_service_context& context, const std::string& name,
            const std::string& arguments);
  // The refusal the connection's control call 10 answers with, once; none
  // when every result it sent was taken.
  std::optional<refusal> take_refusal(int connection);

  // The forms, read from the end as the relay pops them; none when the
  // bytes are not of that form (bytes before it are not looked at).
  static std::optional<session_id> read_id(std::string arguments);
  static std::optional<result> read_result(std::string arguments);

 private:
  struct connection_state {
    std::optional<std::string> sid;  // the session its latest id named
    std::optional<refusal> refused;
  };

  const relay_sessions& m_sessions;
  std::mutex m_mutex;
  std::map<int, connection_state> m_connections;
};

}  // namespace standin
