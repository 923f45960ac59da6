#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "support/relay_test_state.h"
#include "tests/tools/relay/manual_timer.h"
#include "tests/tools/relay/session_test_peer.h"
#include "tools/relay/control_hooks.h"
#include "tools/relay/event_queue.h"
#include "tools/relay/qormsg_hub.h"
#include "tools/relay/qorrpc_service.h"
#include "tools/relay/relay_sessions.h"
#include "tools/relay/relay_standin.h"
#include "tools/relay/results_intake.h"
#include "tools/relay/server_calls.h"
#include "tools/relay/session_ends.h"

namespace relay_test {

// The relay in process with its session services, control-call hooks,
// named messages, session ends and results, and peers on it. The ends'
// delays wait on a held timer until the test runs them.
class session_relay {
 public:
  explicit session_relay(standin::relay_sessions::settings settings = {})
      : sessions(std::move(settings)), relay(options()) {}

  standin::relay_standin_options options() {
    standin::relay_standin_options made;
    made.credentials = qor_test::relay_test_credentials();
    made.events = events.listener();
    standin::mux_settings mux;
    standin::add_qorrpc_service(mux.services, sessions, standin::qorrpc_answer::plain,
                                {&hooks, &calls, &ends, &results});
    sessions.add_to(mux.services);
    messages.add_to(mux.services, &results);
    made.mux = mux;
    return made;
  }

  // A new peer, the relay's next connection.
  std::unique_ptr<session_peer> peer() {
    return std::make_unique<session_peer>(relay.port(),
                                          qor_test::relay_test_credentials().ca_certificate);
  }

  // The first event of that name and connection that the predicate takes.
  std::optional<standin::relay_event> wait_event(
      const std::string& name, const std::function<bool(const standin::relay_event&)>& also =
                                   [](const standin::relay_event&) { return true; }) {
    return events.wait_for(
        [&](const standin::relay_event& e) { return e.name == name && also(e); },
        std::chrono::seconds(20));
  }

  standin::event_queue events;
  standin::relay_sessions sessions;
  standin::control_hooks hooks;
  standin::server_calls calls;
  standin::qormsg_hub messages;
  manual_timer timer;
  standin::session_ends ends{sessions, calls, timer};
  standin::results_intake results{sessions};
  standin::relay_standin relay;
};

}  // namespace relay_test
