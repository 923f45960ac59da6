#pragma once

#include <atomic>

namespace vopa {

// The user interface's side of an error-report upload run: the crash-report
// dialog fills one, hands it to the upload engine and frees it once it is
// told Cleanup. The engine calls the functions from its own thread and from
// the relay transport's thread, so they must be safe to call from any thread.
struct error_reporting_cb {
  enum reporting_state {
    Connecting = 0,        // about to connect; false stops the run
    RequestingRemote = 1,  // connected, about to offer the files; false stops the run
    RequestingLocal = 2,   // the server wants at least one file; asked repeatedly until
                           // true, which means the user has answered
    CheckingLocal = 3,     // true when the user agreed to send
    Running = 4,           // sending; progress calls follow
    Done = 5,              // the run is over, always the last state of a run
    Failed = 6,            // the run failed; Done follows
    Cleanup = 7,           // the engine is going away; the object may be freed now
  };

  unsigned long long user = 0;  // the user interface's own word; the engine ignores it
  // Set by the engine while it waits for the server; clearing it ends the wait.
  std::atomic<bool> running{false};
  // Told every state; its answer matters where the states above say so. Without
  // one, every question is answered false.
  bool (*state)(error_reporting_cb* self, reporting_state state) = nullptr;
  // Told the progress in thousandths (10 to 1000) while sending; may be null.
  void (*progress)(error_reporting_cb* self, int thousandths) = nullptr;
};

}  // namespace vopa
