#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace standin {

// Something that happened in the relay, as the program prints it: one JSON
// object a line with "event", the connection number "conn" (0 for none) and
// text fields. Events carry no secrets: no field values of requests, no keys.
//
// The events: "accepted" (with "peer" and "local", the listener's address
// and port), "refused" (with "reason": the
// connection was closed at once), "endpoint" (with "layers", the layers the
// stream went through, e.g. "tls+websocket"), "request" (with "method" and
// "path"), "closed" (with "reason" when it was not the client or the
// handler: "dropped", "head deadline", "head too large", "stopped"), and
// "error" (with "message") for a command the program could not take. The
// multiplexed sessions, the RQ streams and the services add their own
// (mux_session.h, rq_streams.h, the services' headers).
struct relay_event {
  std::string name;
  int connection = 0;
  std::vector<std::pair<std::string, std::string>> fields;

  // The field's value; empty when it has none.
  std::string field(const std::string& key) const;
  // {"event":"accepted","conn":1,"peer":"127.0.0.1:40000"}
  std::string json() const;
};

using event_listener = std::function<void(const relay_event&)>;

}  // namespace standin
