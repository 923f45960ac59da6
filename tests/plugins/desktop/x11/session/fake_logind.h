/*
 * Answers the logind calls a client makes to learn whether a session is active and on which seat,
 * from a list fixed at construction. The constructor starts a thread and waits until serve()
 * reports whether the objects and the service name are in place. A lookup by pid or id returns an
 * object path, and the property getters answer for the session registered there. The destructor
 * wakes the thread through an eventfd and joins it.
 */
#pragma once

// A stand-in for logind on a test's bus: the manager's GetSessionByPID and
// GetSession and, per session, the properties Active and Seat, served by
// sd-bus on a thread of its own, as the real service answers them.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace x11_test {

struct fake_session {
  std::string id;
  uint32_t pid = 0;  // the process it holds, 0 for none
  bool active = false;
  std::string seat;  // "" for a session without a seat
};

class fake_logind {
 public:
  // Serves the sessions on the bus at address once the constructor returns;
  // fails the test when it cannot take its name there.
  fake_logind(const std::string& address, std::vector<fake_session> sessions)
      : m_sessions(std::move(sessions)), m_stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    // An id "c1" gives /org/freedesktop/login1/session/c1; an id that makes the path invalid fails
    // the registration in serve().
    for (fake_session& s : m_sessions) m_paths.push_back("/org/freedesktop/login1/session/" + s.id);
    std::promise<int> started;
    std::future<int> result = started.get_future();
    // started can be captured by reference because the constructor waits in result.get() until
    // serve() has set it.
    m_thread = std::thread([this, address, &started] { serve(address, started); });
    const int r = result.get();
    EXPECT_GE(r, 0) << "fake logind: " << std::strerror(-r);
  }
  ~fake_logind() {
    // Nothing reads the count back, so the eventfd stays readable and a stop written while the
    // thread handles a message is still seen at its next poll.
    const uint64_t one = 1;
    EXPECT_EQ(::write(m_stop, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    m_thread.join();
    ::close(m_stop);
  }
  fake_logind(const fake_logind&) = delete;
  fake_logind& operator=(const fake_logind&) = delete;

 private:
  void serve(const std::string& address, std::promise<int>& started) {
    sd_bus* bus = nullptr;
    int r = sd_bus_new(&bus);
    if (r >= 0) r = sd_bus_set_address(bus, address.c_str());
    if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
    if (r >= 0) r = sd_bus_start(bus);
    if (r >= 0)
      r = sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                   kManagerTable, this);
    for (std::size_t i = 0; r >= 0 && i < m_sessions.size(); ++i) {
      r = sd_bus_add_object_vtable(bus, nullptr, m_paths[i].c_str(), "org.freedesktop.login1.Session",
                                   kSessionTable, &m_sessions[i]);
    }
    // The name comes last, so a client that finds it on the bus finds the objects too. With flags
    // 0, a name already owned is an error.
    if (r >= 0) r = sd_bus_request_name(bus, "org.freedesktop.login1", 0);
    started.set_value(r);
    while (r >= 0) {
      // Drained before the poll: messages sd-bus has already read into its queue would not make
      // the descriptor readable again.
      while ((r = sd_bus_process(bus, nullptr)) > 0) {
      }
      if (r < 0) break;
      pollfd watched[2] = {{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0},
                           {m_stop, POLLIN, 0}};
      if (::poll(watched, 2, -1) < 0 && errno != EINTR) break;
      if (watched[1].revents) break;
    }
    sd_bus_flush_close_unref(bus);
  }

  // Both vectors share their index, so a match at i yields the path at i. The first match wins;
  // null means none.
  const std::string* path_where(bool (*match)(const fake_session&, const void*), const void* key) const {
    for (std::size_t i = 0; i < m_sessions.size(); ++i) {
      if (match(m_sessions[i], key)) return &m_paths[i];
    }
    return nullptr;
  }

  // A pid of 0 marks a session without a process, so asking for 0 finds nothing.
  static int by_pid(sd_bus_message* m, void* self, sd_bus_error* error) {
    uint32_t pid = 0;
    if (const int r = sd_bus_message_read(m, "u", &pid); r < 0) return r;
    const std::string* path = static_cast<fake_logind*>(self)->path_where(
        [](const fake_session& s, const void* key) { return s.pid != 0 && s.pid == *static_cast<const uint32_t*>(key); },
        &pid);
    // sd_bus_error_setf returns a negative errno, on which sd-bus sends the error as the reply.
    if (!path)
      return sd_bus_error_setf(error, "org.freedesktop.login1.NoSessionForPID",
                               "PID %u does not belong to any known session", pid);
    return sd_bus_reply_method_return(m, "o", path->c_str());
  }

  static int by_id(sd_bus_message* m, void* self, sd_bus_error* error) {
    const char* id = nullptr;
    if (const int r = sd_bus_message_read(m, "s", &id); r < 0) return r;
    const std::string* path = static_cast<fake_logind*>(self)->path_where(
        [](const fake_session& s, const void* key) { return s.id == static_cast<const char*>(key); }, id);
    if (!path) return sd_bus_error_setf(error, "org.freedesktop.login1.NoSuchSession", "No session '%s' known", id);
    return sd_bus_reply_method_return(m, "o", path->c_str());
  }

  static int active(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* session,
                    sd_bus_error*) {
    return sd_bus_message_append(reply, "b", static_cast<int>(static_cast<fake_session*>(session)->active));
  }

  static int seat(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* session,
                  sd_bus_error*) {
    const std::string& name = static_cast<fake_session*>(session)->seat;
    // An object path cannot be empty, so no seat goes out as ("", "/"), and "seat0" as ("seat0",
    // "/org/freedesktop/login1/seat/seat0").
    const std::string path = name.empty() ? "/" : "/org/freedesktop/login1/seat/" + name;
    return sd_bus_message_append(reply, "(so)", name.c_str(), path.c_str());
  }

  // Handlers receive the pointer given at registration: the fake_logind here, one fake_session in
  // kSessionTable.
  static constexpr sd_bus_vtable kManagerTable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("GetSessionByPID", "u", "o", by_pid, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("GetSession", "s", "o", by_id, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END};
  static constexpr sd_bus_vtable kSessionTable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_PROPERTY("Active", "b", active, 0, 0),
      SD_BUS_PROPERTY("Seat", "(so)", seat, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_VTABLE_END};

  // sd-bus holds pointers to these elements, so the vector must not change while the thread runs.
  std::vector<fake_session> m_sessions;
  std::vector<std::string> m_paths;
  int m_stop;
  std::thread m_thread;
};

}  // namespace x11_test
