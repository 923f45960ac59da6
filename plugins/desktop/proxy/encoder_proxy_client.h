#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "encoder/encoder_ifc.h"
#include "proxy/encoder_proxy_base.h"
#include "proxy/proxy_folders.h"
#include "runtime/rec_mutex.h"
#include "runtime/refc_obj.h"
#include "proxy/stream_folder.h"

namespace vopa {
class process;
}

namespace desktop {

// The plug-in's end of one encoder proxy: an encoder whose operations travel
// as tagged messages to the proxy process it launches, and whose incoming
// messages reach the stream's transport. Until the proxy checks in, every
// operation is queued; the check-in flushes the queue in order.
class encoder_proxy_client : public jorm::encoder_ifc, public encoder_proxy_base {
 public:
  explicit encoder_proxy_client(vopa::refc_obj<jorm::encoder_ifc::transport> transport);
  ~encoder_proxy_client() override;

  // jorm::encoder_ifc
  void stop() override;
  void received(const vopa::netbuf& bytes) override;
  void set_settings(const jorm::encoder_settings& settings) override;
  void start() override;
  // Has no message: the proxy's driver needs no notice.
  void initiate() override {}
  void set_local_whiteboard(bool on) override;

  // vopa::ipc2::receiver: the proxy's end of the link went away.
  void broken() override { stop(); }

  // The supervision: makes the stream's socket folder inside
  // get_proxy_folders().sockets and listens there, launches the proxy, waits
  // for its check-in, sends the keep-alive while connected, then tears down
  // (transport closed, link and endpoint gone, the proxy killed if it still
  // runs, the folder removed). A failure on the way is logged as "err : %1%"
  // and goes to the teardown.
  void supervise();

 protected:
  void handle(int tag, proxy_message& message) override;

 private:
  // Sends now once checked in, queues before.
  void send_u(proxy_tag tag, vopa::netbuf payload);
  void check_in(pid_t pid);
  void flush();
  vopa::refc_obj<jorm::encoder_ifc::transport> transport() const;

  mutable std::mutex m_transport_mutex;
  vopa::refc_obj<jorm::encoder_ifc::transport> m_transport;  // empty after teardown
  // Launches the proxy and waits for its check-in; throws vopa::exception.
  void launch(std::unique_ptr<vopa::process>& proxy, std::unique_ptr<stream_folder>& sockets);

  vopa::rec_mutex m_lock;  // guards the queue and the sending mode
  std::vector<std::pair<proxy_tag, vopa::netbuf>> m_queue;
  bool m_direct = false;

  std::atomic<bool> m_checked_in{false};
  std::atomic<pid_t> m_child{0};  // the launched proxy; 0 before the launch
};

}  // namespace desktop
