#pragma once

// What the link's tests share: a receiver that records what it is handed, a
// server in a private folder of the test's own, and a raw client that writes
// bytes as a peer would.

#include <errno.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ipc2/ipc2.h"
#include "runtime/thread.h"
#include "support/test_files.h"
#include "support/wait_until.h"

namespace ipc2_test {

using namespace std::chrono_literals;

// Generous: only a broken link ever runs into them.
constexpr auto limit = 10s;

// A frame as a peer writes it: the length, 8 bytes in host order, then the
// payload.
inline std::string frame_of_length(std::int64_t length, const std::string& payload = "") {
  return std::string(reinterpret_cast<const char*>(&length), sizeof length) + payload;
}
inline std::string frame(const std::string& payload) {
  return frame_of_length(static_cast<std::int64_t>(payload.size()), payload);
}

// Runs each posted job on a thread of its own, all joined when it goes.
class thread_per_job {
 public:
  ~thread_per_job() {
    for (std::thread& t : m_threads) t.join();
  }
  vopa::executor get() { return vopa::executor{&post, this}; }

 private:
  static void post(void* self, vopa_api_run_fn run, vopa_api_del_fn del, void* data) {
    auto* me = static_cast<thread_per_job*>(self);
    std::lock_guard<std::mutex> hold(me->m_mutex);
    me->m_threads.emplace_back([=] { vopa::execute_runnable(vopa::runnable{run, del, data}); });
  }

  std::mutex m_mutex;
  std::vector<std::thread> m_threads;
};

// Records every message and end of connection, in order.
class recording_receiver : public vopa::ipc2::receiver {
 public:
  explicit recording_receiver(vopa::executor where) : m_where(where) {}

  void message(const vopa::netbuf& payload) override {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_messages.push_back(payload.to_string());
    m_changed.notify_all();
  }
  void broken() override {
    std::lock_guard<std::mutex> hold(m_mutex);
    ++m_broken;
    m_changed.notify_all();
  }
  vopa::executor executor() override { return m_where; }

  std::vector<std::string> messages() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_messages;
  }
  int broken_count() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_broken;
  }
  // Waits until at least n messages / ends arrived; false after the limit.
  bool wait_for_messages(std::size_t n) {
    std::unique_lock<std::mutex> hold(m_mutex);
    return m_changed.wait_for(hold, limit, [&] { return m_messages.size() >= n; });
  }
  bool wait_for_broken(int n) {
    std::unique_lock<std::mutex> hold(m_mutex);
    return m_changed.wait_for(hold, limit, [&] { return m_broken >= n; });
  }

 private:
  vopa::executor m_where;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_messages;
  int m_broken = 0;
};

// Waits until no more than n vopa::threads run: a stopped server's thread
// has deleted its server.
inline bool wait_for_threads(int n) {
  return qor_test::wait_until([&] { return vopa::current_thread_counts().running <= n; }, limit);
}

// A server on endpoint "peer" in a private folder of its own, serving this
// test process unless told to expect no peer yet. The end of the scope stops
// it and waits until its thread has deleted it.
class served_folder {
 public:
  enum class peer { this_process, none_yet };

  explicit served_folder(vopa::executor where = vopa::executor::immediate(),
                         peer expected = peer::this_process)
      : served_folder(new recording_receiver(where), expected) {}
  // Serves with r, which the server holds from now on.
  explicit served_folder(recording_receiver* r, peer expected = peer::this_process,
                         std::optional<mode_t> umask_at_bind = std::nullopt)
      : receiver(r) {
    m_threads_before = vopa::current_thread_counts().running;
    std::optional<qor_test::umask_scope> mask;
    if (umask_at_bind) mask.emplace(*umask_at_bind);
    server = vopa::ipc2::create_server(folder.path(), name,
                                       vopa::refc_obj<vopa::ipc2::receiver>(receiver), false);
    EXPECT_NE(server, nullptr);
    if (expected == peer::this_process) vopa::ipc2::expect_peer(server, ::getpid());
  }
  ~served_folder() { stop(); }
  served_folder(const served_folder&) = delete;
  served_folder& operator=(const served_folder&) = delete;

  // Stops the server unless a test did (and set server to null), then waits
  // for its thread to end.
  void stop() {
    vopa::ipc2::stop_server(server);
    server = nullptr;
    EXPECT_TRUE(wait_for_threads(m_threads_before));
  }

  std::string socket_path() const { return folder.file(name + ".ipc"); }
  vopa::ipc2::ipc2_socket_link* connect() { return vopa::ipc2::connect(folder.path(), name, 0); }

  const std::string name = "peer";
  qor_test::temp_folder folder;
  recording_receiver* receiver;  // held by the server (and this scope's handle)
  vopa::refc_obj<recording_receiver> hold{receiver};
  vopa::ipc2::ipc2_pipe_server* server = nullptr;

 private:
  int m_threads_before = 0;  // vopa::threads running before the server
};

// A client that writes raw bytes, as any peer process could.
class raw_client {
 public:
  // What the server did with the connection.
  enum class end { open, closed_after_reading, closed_unread };

  explicit raw_client(const std::string& path) {
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~raw_client() { close(); }
  raw_client(const raw_client&) = delete;
  raw_client& operator=(const raw_client&) = delete;

  // Writes all bytes; false when the server has closed (nothing was read).
  bool write(const std::string& bytes) {
    if (::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(bytes.size()))
      return true;
    m_refused = true;
    return false;
  }
  // Waits until the server has read everything written so far.
  bool wait_until_read() {
    return qor_test::wait_until(
        [&] {
          int queued = 0;
          return ::ioctl(m_fd, SIOCOUTQ, &queued) == 0 && queued == 0;
        },
        limit);
  }
  // Waits for the server to end the connection, or for the limit. Closing a
  // socket with bytes left unread resets the connection.
  end wait_for_end(std::chrono::milliseconds wait = limit) {
    if (m_refused) return end::closed_unread;
    pollfd readable{m_fd, POLLIN, 0};
    if (::poll(&readable, 1, static_cast<int>(wait.count())) != 1) return end::open;
    char byte;
    const ssize_t got = ::recv(m_fd, &byte, 1, 0);
    if (got == 0) return end::closed_after_reading;
    if (got < 0 && errno == ECONNRESET) return end::closed_unread;
    return end::open;
  }
  void close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }

  bool connected = false;

 private:
  int m_fd = -1;
  bool m_refused = false;
};

}  // namespace ipc2_test
