#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "runtime/big_lock.h"
#include "base/exception.h"
#include "runtime/notify_sink.h"
#include "runtime/piggyback_executor.h"
#include "runtime/semaphore.h"
#include "runtime/thread.h"
#include "net/socket_event_listener.h"

namespace vopa {
namespace {

short poll_events_of(int code) {
  switch (code) {
    case socket_events::read:
    case socket_events::read_other:
      return POLLIN;
    case socket_events::read_write:
      return POLLIN | POLLOUT;
    case socket_events::write:
    case socket_events::connect:
      return POLLOUT;
    case socket_events::errors_only:
      return POLLERR;
    default:
      return 0;
  }
}

// Registration work from a foreign thread would race with the poll loop, so
// it ends the process before anything can go wrong.
[[noreturn]] void die_foreign_thread(const char* operation) {
  std::fprintf(stderr, "vopa: socket event listener: %s called outside the listener thread\n",
               operation);
  std::abort();
}

// The state shared by a listener object and its thread; freed when both have
// let go. Everything but the job queue is touched only on the listener
// thread (the wake descriptor is set before create() returns and never
// changes afterwards).
class listener_state : public piggyback_executor {
 public:
  listener_state() = default;
  ~listener_state() override {
    if (m_wake_write >= 0) ::close(m_wake_write);
    if (m_wake_read >= 0) ::close(m_wake_read);
  }

  // Listener thread ------------------------------------------------------

  // Makes the wake pipe; throws the system error for "pipe" in "run".
  void start() {
    m_owner = get_current_thread_id();
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) throw exception::system_error("run", "pipe");
    m_wake_read = ends[0];
    m_wake_write = ends[1];
    m_entries.push_back(pollfd{m_wake_read, POLLIN, 0});
    m_entry_generations.push_back(0);
  }

  void serve() {
    while (m_running) {
      const int ready = ::poll(m_entries.data(), m_entries.size(), -1);
      if (ready == 0) continue;
      if (ready < 0) {
        if (errno == EINTR) continue;
        break;  // the listener stops serving its descriptors
      }
      // Jobs below may close a descriptor and register a new socket on the
      // same number; readiness is delivered only to registrations older than
      // this poll, and to the very registration the poll saw.
      const std::uint64_t poll_generation = m_next_generation;
      execute_tasks();
      collect_ready(poll_generation);
      for (const ready_entry& entry : m_ready) dispatch(entry);
      execute_tasks();
    }
    execute_tasks();
  }

  bool on_owner_thread() const { return pthread_equal(m_owner, pthread_self()); }

  refc_obj<i_socket_event_listener::i_sink>* sink_of(int descriptor, std::uint64_t generation) {
    auto found = m_registrations.find(descriptor);
    if (found == m_registrations.end() || found->second.generation != generation) return nullptr;
    return &found->second.sink;
  }

  std::uint64_t add(refc_obj<i_socket_event_listener::i_sink> sink, int descriptor, int code) {
    if (m_registrations.count(descriptor)) throw exception::function("listen");
    const std::uint64_t generation = m_next_generation++;
    m_entries.push_back(pollfd{descriptor, poll_events_of(code), 0});
    try {
      m_entry_generations.push_back(generation);
      m_registrations.emplace(descriptor,
                              record{std::move(sink), m_entries.size() - 1, generation});
    } catch (...) {
      m_entry_generations.resize(m_entries.size() - 1);
      m_entries.pop_back();
      throw;
    }
    return generation;
  }

  void set_events(int descriptor, std::uint64_t generation, int code) {
    auto found = m_registrations.find(descriptor);
    if (found == m_registrations.end() || found->second.generation != generation) return;
    m_entries[found->second.index].events = poll_events_of(code);
  }

  // Removes the poll entry by moving the last entry into its place.
  void remove(int descriptor, std::uint64_t generation) {
    auto found = m_registrations.find(descriptor);
    if (found == m_registrations.end() || found->second.generation != generation) return;
    const std::size_t hole = found->second.index;
    const std::size_t last = m_entries.size() - 1;
    if (hole != last) {
      m_entries[hole] = m_entries[last];
      m_entry_generations[hole] = m_entry_generations[last];
      m_registrations.find(m_entries[hole].fd)->second.index = hole;
    }
    m_entries.pop_back();
    m_entry_generations.pop_back();
    // The sink handle goes last, after the tables are consistent again: its
    // release may run a destructor that unregisters other descriptors.
    refc_obj<i_socket_event_listener::i_sink> sink = std::move(found->second.sink);
    m_registrations.erase(found);
  }

  void stop() { m_running = false; }

 protected:
  // One byte is enough: the pipe only has to become readable, and only the
  // first post since the pipe was last drained writes it (see
  // drain_wake_pipe). A full pipe drops the byte, harmless because a wake is
  // pending anyway.
  void wake_up() override {
    if (on_owner_thread()) return;  // queued jobs run after every poll
    if (m_wake_pending.exchange(true)) return;
    const char byte = 'X';
    ssize_t written;
    do {
      written = ::write(m_wake_write, &byte, 1);
    } while (written < 0 && errno == EINTR);
  }

 private:
  struct record {
    refc_obj<i_socket_event_listener::i_sink> sink;
    std::size_t index;  // of its poll entry
    std::uint64_t generation;
  };
  struct ready_entry {
    int descriptor;
    std::uint64_t generation;
  };

  void collect_ready(std::uint64_t poll_generation) {
    constexpr short any = POLLIN | POLLOUT | POLLERR | POLLHUP | POLLNVAL;
    m_ready.clear();
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
      pollfd& entry = m_entries[i];
      const bool seen = (entry.revents & any) != 0;
      entry.revents = 0;
      if (seen && m_entry_generations[i] < poll_generation)
        m_ready.push_back(ready_entry{entry.fd, m_entry_generations[i]});
    }
    // No descriptor is always served first.
    std::shuffle(m_ready.begin(), m_ready.end(), m_random);
  }

  void dispatch(const ready_entry& entry) {
    if (entry.descriptor == m_wake_read && entry.generation == 0) {
      drain_wake_pipe();
      return;
    }
    refc_obj<i_socket_event_listener::i_sink>* sink = sink_of(entry.descriptor, entry.generation);
    if (!sink) return;  // unregistered by an earlier callback of this pass
    const refc_obj<i_socket_event_listener::i_sink> held = *sink;
    notify_sink("poll listener", [&] { held->socket_event(); });
  }

  // The flag goes down only once the pipe is empty, and the queue runs again
  // before the next poll: a post that still saw it up has its job run in
  // this pass, and a later post writes a byte that the next poll sees.
  void drain_wake_pipe() {
    char bytes[128];
    while (::read(m_wake_read, bytes, sizeof bytes) > 0) {
    }
    m_wake_pending.store(false);
  }

  pthread_t m_owner{};
  int m_wake_read = -1;
  int m_wake_write = -1;
  std::atomic<bool> m_wake_pending{false};  // a byte is on its way since the last drain
  bool m_running = true;
  std::vector<pollfd> m_entries;                   // entry 0: the wake pipe's read end
  std::vector<std::uint64_t> m_entry_generations;  // beside m_entries; 0 for the pipe
  std::map<int, record> m_registrations;
  std::uint64_t m_next_generation = 1;
  std::vector<ready_entry> m_ready;
  std::minstd_rand m_random{static_cast<std::minstd_rand::result_type>(
      reinterpret_cast<std::uintptr_t>(this) ^ static_cast<std::uintptr_t>(::getpid()))};
};

using shared_state = std::shared_ptr<listener_state>;

// What the creating thread and the new thread share until the thread runs.
struct start_handover {
  semaphore started{0, 0};
  std::optional<exception> failure;
};

class listener_thread : public thread {
 public:
  listener_thread(shared_state state, start_handover* handover)
      : thread(true, std::string(), 0), m_state(std::move(state)), m_handover(handover) {}

  void run() override {
    shared_state state = std::move(m_state);
    if (!start(*state)) return;
    state->serve();
  }

 private:
  // Reports to the creator; false when the thread must end at once. The
  // handover belongs to the creator and is gone after the post.
  bool start(listener_state& state) {
    start_handover* handover = std::exchange(m_handover, nullptr);
    try {
      state.start();
      // Everything that runs here must neither block nor take the big lock.
      vopa_lock_forbidden(static_cast<unsigned long long>(get_current_thread_id()));
    } catch (const exception& e) {
      handover->failure = e;
    } catch (...) {
      handover->failure = exception::function("run");
    }
    const bool ok = !handover->failure;
    handover->started.post();
    return ok;
  }

  shared_state m_state;
  start_handover* m_handover;
};

class elst;

class registration final : public i_socket_event_listener::i_registration {
 public:
  registration(refc_obj<i_socket_event_listener> listener, shared_state state, int descriptor,
               int code, std::uint64_t generation)
      : m_listener(std::move(listener)),
        m_state(std::move(state)),
        m_descriptor(descriptor),
        m_code(code),
        m_generation(generation) {}

  ~registration() override {
    if (!m_state->on_owner_thread()) die_foreign_thread("releasing a registration");
    m_state->remove(m_descriptor, m_generation);
  }

  void set_events(int code) override {
    if (!m_state->on_owner_thread()) die_foreign_thread("set_events");
    if (code == m_code) return;
    m_state->set_events(m_descriptor, m_generation, code);
    m_code = code;
  }

 private:
  refc_obj<i_socket_event_listener> m_listener;  // keeps the listener running
  shared_state m_state;
  int m_descriptor;
  int m_code;
  std::uint64_t m_generation;
};

class elst final : public i_socket_event_listener {
 public:
  explicit elst(shared_state state) : m_state(std::move(state)) {}

  // The thread ends after its current pass.
  ~elst() override {
    try {
      listener_state* state = m_state.get();
      m_state->execute(
          runnable{[](void* s) { static_cast<listener_state*>(s)->stop(); }, nullptr, state});
    } catch (...) {
    }
  }

  refc_obj<i_registration> listen(refc_obj<i_sink> sink, int descriptor, int code) override {
    if (!m_state->on_owner_thread()) die_foreign_thread("listen");
    const std::uint64_t generation = m_state->add(std::move(sink), descriptor, code);
    try {
      return refc_obj<i_registration>(new registration(refc_obj<i_socket_event_listener>(this),
                                                       m_state, descriptor, code, generation));
    } catch (...) {
      m_state->remove(descriptor, generation);
      throw;
    }
  }

  void execute(const runnable& job) override { m_state->execute(job); }

 private:
  shared_state m_state;
};

}  // namespace

refc_obj<i_socket_event_listener> i_socket_event_listener::create() {
  shared_state state = std::make_shared<listener_state>();
  // Made first: if anything below fails, releasing it stops the thread.
  refc_obj<i_socket_event_listener> listener(new elst(state));
  start_handover handover;
  // Auto-deleting: the thread object ends itself after run().
  listener_thread* body = new listener_thread(std::move(state), &handover);
  try {
    body->detach(thread::normal);
  } catch (...) {
    delete body;  // never started
    throw;
  }
  handover.started.wait();
  if (handover.failure) throw exception(*handover.failure);
  return listener;
}

}  // namespace vopa
