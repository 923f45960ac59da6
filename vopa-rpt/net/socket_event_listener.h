#pragma once

#include "runtime/executor.h"
#include "runtime/refc_obj.h"

// A socket event listener: one thread that waits in poll() on a set of
// descriptors and calls the receiver registered for each descriptor that is
// ready or in error. It is also an executor: jobs posted to it run on its
// thread between two polls, one at a time, in posting order.
//
// A listener thread registers itself as a thread that must never take the
// big lock (base/big_lock.h), so nothing that runs on it (receivers, jobs)
// may take the big lock or block. Registration work (listen, set_events,
// releasing a registration) happens only on the listener's own thread; do it
// in a job posted to the listener.
//
//   auto listener = vopa::i_socket_event_listener::create();
//   listener->execute(job);                  // from any thread
//   // on the listener thread:
//   auto reg = listener->listen(sink, fd, vopa::socket_events::read);
//   reg->set_events(vopa::socket_events::read_write);
//   reg.reset();                             // unregisters fd
namespace vopa {

// The event codes of listen and set_events: which readiness a registration
// waits for. Errors and hang-ups are reported for every code.
namespace socket_events {
constexpr int read = 0;         // POLLIN: a TCP socket reading
constexpr int read_write = 1;   // POLLIN, POLLOUT: reading, send queue waiting
constexpr int write = 2;        // POLLOUT: reading paused, send queue waiting
constexpr int errors_only = 3;  // no readiness: reading paused
constexpr int connect = 4;      // POLLOUT: a connection attempt waiting for connect()
constexpr int read_other = 5;   // POLLIN: no user
// Any other code waits for no readiness.
}  // namespace socket_events

class i_socket_event_listener : public virtual refc_obj_class {
 public:
  // The receiver of one descriptor's events.
  class i_sink : public virtual refc_obj_class {
   public:
    // The descriptor is ready or in error; runs on the listener thread.
    // Exceptions are dropped; the receiver stays registered.
    virtual void socket_event() = 0;
    ~i_sink() override = default;
  };

  // One registered descriptor. Releasing the last reference unregisters it
  // (on the listener thread only); until then the listener holds the sink.
  class i_registration : public virtual refc_obj_class {
   public:
    // Changes the events waited for; nothing when code is the current one.
    // Only on the listener thread.
    virtual void set_events(int code) = 0;
    ~i_registration() override = default;
  };

  // Registers descriptor with an event code. Only on the listener thread (on
  // any other thread the process ends at once). A descriptor that is
  // registered already throws the function exception "listen".
  virtual refc_obj<i_registration> listen(refc_obj<i_sink> sink, int descriptor, int code) = 0;

  // Runs job on the listener thread, waking it unless the caller is that
  // thread. May be called from any thread.
  virtual void execute(const runnable& job) = 0;

  ~i_socket_event_listener() override = default;

  // Starts a listener thread and returns once it runs. Throws the exception
  // that stopped the thread from starting (the system error for "pipe" in
  // "run", or the thread start's own). The thread ends after the last
  // reference to the listener (and to its registrations) is gone.
  static refc_obj<i_socket_event_listener> create();
};

// The executor functions of the socket layer: executor_f<T>::execute posts to
// a T given as the executor's context. A job that cannot be handed over is
// deleted without running; no exception leaves execute.
template <class T>
struct executor_f;

template <>
struct executor_f<i_socket_event_listener> {
  static void execute(void* listener, vopa_api_run_fn run, vopa_api_del_fn del, void* data);
  // The listener as an executor; it must outlive every post through it.
  static vopa::executor of(i_socket_event_listener* listener) {
    return vopa::executor{&execute, listener};
  }
};

}  // namespace vopa
