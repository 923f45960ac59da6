/*
 * Carries tagged messages between the two ends of the encoder proxy over a pair of one-way
 * sockets: this process's own endpoint receives, and the link made by connectTo sends. Incoming
 * payloads reach message(), which takes the tag off and passes the rest to the derived class's
 * handle(). A failed send, a failed connect or a payload without a tag goes to disconnect(), which
 * ends the loops but closes nothing; the teardown steps do that separately.
 */
#include "proxy/encoder_proxy_base.h"

#include <unistd.h>

#include "base/exception.h"
#include "base/fmt.h"
#include "ipc2/ipc2.h"
#include "ipc2/socket_link.h"
#include "log/errlog.h"

namespace desktop {

encoder_proxy_base::~encoder_proxy_base() = default;

std::string encoder_proxy_base::endpoint_name(pid_t pid) {
  return "jorm_proxy_" + std::to_string(pid);
}

void encoder_proxy_base::start_server(const std::string& socket_folder, bool throw_on_failure) {
  // Set before the endpoint exists, because a message on the endpoint's thread can lead to
  // connectTo, which reads it without a lock.
  m_socket_folder = socket_folder;
  vopa::ipc2::ipc2_pipe_server* server = nullptr;
  try {
    server = vopa::ipc2::create_server(m_socket_folder, endpoint_name(::getpid()),
                                       vopa::refc_obj<vopa::ipc2::receiver>(this), throw_on_failure);
  } catch (const vopa::exception&) {
    disconnect();
    throw;
  }
  if (!server) {
    vopa::errlog("encoder_proxy").log(0, "failed to initialize ipc server, will not work");
    disconnect();
    return;
  }
  std::lock_guard<std::mutex> hold(m_mutex);
  m_server = server;
}

void encoder_proxy_base::expect_peer(pid_t pid) {
  std::lock_guard<std::mutex> hold(m_mutex);
  if (m_server) vopa::ipc2::expect_peer(m_server, pid);
}

// The returned reference keeps the link alive after m_mutex is released, so a send that blocks
// holds up neither connectTo nor the teardown. made tells a link that was never set up from one
// that failed or was destroyed.
std::shared_ptr<vopa::ipc2::ipc2_socket_link> encoder_proxy_base::current_link(bool& made) const {
  std::lock_guard<std::mutex> hold(m_mutex);
  made = m_link_made;
  return m_link;
}

// The first failure gives the link up for good: the connected flag clears,
// which ends both loops, and later messages are dropped unsent. The proxy's
// log forwarding stops before the failure is logged, since its lines would
// travel over this very link.
void encoder_proxy_base::send_message(proxy_tag tag, const vopa::netbuf& payload) {
  vopa::errlog log("send_message");
  bool made = false;
  const auto link = current_link(made);
  if (!made) {
    stop_log_forwarding();
    log.log(0, "no connection established");
    disconnect();
    return;
  }
  if (!connected()) return;
  if (vopa::ipc2::send(link.get(), pack_message(tag, payload), false)) return;
  stop_log_forwarding();
  log.log(0, vopa::format("failed to send command with tag: %1%", tag_name(static_cast<int>(tag))));
  disconnect();
}

void encoder_proxy_base::connectTo(const std::string& name) {
  std::shared_ptr<vopa::ipc2::ipc2_socket_link> link;
  try {
    link.reset(vopa::ipc2::connect(m_socket_folder, name, vopa::ipc2::connect_throw),
               [](vopa::ipc2::ipc2_socket_link* l) { vopa::ipc2::destroy(l); });
  } catch (const vopa::exception&) {
    vopa::errlog("connectTo").log(0, vopa::format("failed to setup ipc connection to %1%", name));
    disconnect();
  }
  {
    // After a failed connect this stores an empty link and still sets m_link_made; the connected
    // flag is already clear by then, so send_message returns before it uses the link.
    std::lock_guard<std::mutex> hold(m_mutex);
    m_link.swap(link);
    m_link_made = true;
  }
  // The old link (if any) ends here, outside the lock.
  link.reset();
  bool made = false;
  if (const auto now = current_link(made)) vopa::ipc2::delete_socket_path(now.get());
}

void encoder_proxy_base::disconnect() {
  // Cleared before the wake-up, so a loop that wakes finds connected() false.
  m_connected.store(false);
  m_wake.raise();
}

void encoder_proxy_base::message(const vopa::netbuf& payload) {
  proxy_message received(payload);
  int tag = 0;
  if (!received.take_tag(tag)) {
    vopa::errlog("received").log(0, "malformed message received (no tag param)");
    disconnect();
    return;
  }
  // A vopa::exception from a handler costs one message and the link stays up, whereas a missing
  // tag above ends it.
  try {
    handle(tag, received);
  } catch (const vopa::exception& e) {
    vopa::errlog("received").log(0, vopa::format("tag %1%: %2%", tag, e.description()));
  }
}

vopa::executor encoder_proxy_base::executor() { return vopa::executor::immediate(); }

void encoder_proxy_base::close_link() {
  bool made = false;
  if (const auto link = current_link(made)) vopa::ipc2::close(link.get());
}

void encoder_proxy_base::stop_server() {
  vopa::ipc2::ipc2_pipe_server* server = nullptr;
  {
    std::lock_guard<std::mutex> hold(m_mutex);
    // Taken out under the lock, so a repeated call cannot stop the same endpoint twice and
    // expect_peer no longer finds it.
    server = std::exchange(m_server, nullptr);
  }
  vopa::ipc2::stop_server(server);
}

void encoder_proxy_base::destroy_link() {
  // Declared before the lock guard and so destroyed after it: the last reference, if this is it,
  // closes the socket with m_mutex already released.
  std::shared_ptr<vopa::ipc2::ipc2_socket_link> link;
  std::lock_guard<std::mutex> hold(m_mutex);
  link.swap(m_link);
}

}  // namespace desktop
