#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "ipc2/receiver.h"
#include "netbuf/netbuf.h"
#include "proxy/proxy_message.h"
#include "proxy/proxy_tag.h"
#include "proxy/proxy_wait.h"

namespace vopa::ipc2 {
class ipc2_pipe_server;
class ipc2_socket_link;
}  // namespace vopa::ipc2

namespace desktop {

// The link shared by both ends of the encoder proxy: a listening endpoint
// named after this process ("jorm_proxy_" + process id) in the socket
// folder, a link to the peer's endpoint once connectTo has run, and the
// connected flag whose clearing ends both ends' loops. Every incoming
// message is handled on the listening endpoint's thread.
class encoder_proxy_base : public vopa::ipc2::receiver {
 public:
  encoder_proxy_base() = default;
  ~encoder_proxy_base() override;
  encoder_proxy_base(const encoder_proxy_base&) = delete;
  encoder_proxy_base& operator=(const encoder_proxy_base&) = delete;

  // The endpoint name of a process.
  static std::string endpoint_name(pid_t pid);

  // Starts listening in socket_folder, the folder of both ends' sockets;
  // call once, when the object is held by a counted reference (the endpoint
  // holds one more until it is stopped), before any other operation of the
  // link. Failure: with
  // throw_on_failure the link's vopa::exception; otherwise logs "failed to
  // initialize ipc server, will not work" and clears the connected flag.
  void start_server(const std::string& socket_folder, bool throw_on_failure);
  // Serves only the process with this id from now on.
  void expect_peer(pid_t pid);

  // Sends one message to the peer, or gives the link up (see the .cpp).
  void send_message(proxy_tag tag, const vopa::netbuf& payload);
  // Connects to the peer's endpoint and removes its socket file, so that
  // nobody else can connect to it.
  void connectTo(const std::string& name);

  bool connected() const { return m_connected.load(); }
  // Clears the connected flag and wakes the loops waiting on it.
  void disconnect();

  // receiver: messages are read on the endpoint's own thread.
  void message(const vopa::netbuf& payload) override;
  vopa::executor executor() override;

 protected:
  // One message whose tag was taken; the values are still in `message`.
  virtual void handle(int tag, proxy_message& message) = 0;
  // The link to the peer failed or never existed: the proxy process stops
  // sending its log lines over it. Nothing on the plug-in's side.
  virtual void stop_log_forwarding() {}

  // Waits up to ms; true at once when the link was given up.
  bool wait_or_disconnect(long long ms) { return proxy_wait(m_wake, ms); }

  // Teardown steps, each safe to repeat.
  void close_link();
  void stop_server();
  void destroy_link();

  const std::string& socket_folder() const { return m_socket_folder; }

 private:
  std::shared_ptr<vopa::ipc2::ipc2_socket_link> current_link(bool& made) const;

  std::string m_socket_folder;  // set once, before the endpoint exists
  std::atomic<bool> m_connected{true};
  wake_signal m_wake;

  mutable std::mutex m_mutex;  // guards the endpoint and the link
  vopa::ipc2::ipc2_pipe_server* m_server = nullptr;
  std::shared_ptr<vopa::ipc2::ipc2_socket_link> m_link;
  bool m_link_made = false;  // connectTo has run
};

}  // namespace desktop
