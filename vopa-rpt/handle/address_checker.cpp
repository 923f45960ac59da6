#include "handle/address_checker.h"

#include <memory>
#include <mutex>
#include <utility>

#include "handle/autotransport_connect.h"
#include "handle/autotransport_options.h"
#include "log/fmt_dbg.h"
#include "runtime/executor.h"
#include "runtime/notify_sink.h"
#include "runtime/queued_executor.h"
#include "runtime/scheduler.h"

namespace vopa {
namespace {

constexpr const char* area = "address_checker";
constexpr const char* connection_area = "connection";
constexpr const char* default_ports = "7615,443,80";

void log_line(const char* text) { errlog(area).log(0, text); }

std::string option(const std::map<std::string, std::string>& options, const char* name) {
  const auto found = options.find(name);
  return found == options.end() ? std::string() : found->second;
}

// One check. The posted check holds it; the handle's callbacks get it as
// their user pointer without a reference, which is safe because the handle
// is deleted (and with it every callback ended) before the checker goes.
class address_checker_impl : public virtual refc_obj_class {
 public:
  explicit address_checker_impl(refc_obj<i_address_checker> receiver)
      : m_executor(scheduler_pool()), m_receiver(std::move(receiver)) {}

  // Gives null when the check gave nothing (no address, relay not reached,
  // the check never ran), then ends the handle: after the delete no callback
  // of it runs any more.
  ~address_checker_impl() override {
    give(nullptr);
    if (m_transport) {
      autotransport_disconnect(m_transport);
      autotransport_delete(m_transport);
    }
  }

  address_checker_impl(const address_checker_impl&) = delete;
  address_checker_impl& operator=(const address_checker_impl&) = delete;

  // Posts the check; the checker lives until the check has run.
  static void start(refc_obj<address_checker_impl> checker) {
    struct check_task {
      refc_obj<address_checker_impl> checker;
      void run() { checker->check(); }
    };
    const queued_executor executor = checker->m_executor;
    executor.execute(runnable_f(std::make_unique<check_task>(check_task{std::move(checker)})));
  }

 private:
  void check() {
    std::map<std::string, std::string> options;
    {
      const refc_obj<i_address_checker> receiver = current_receiver();
      if (receiver) notify_sink(area, [&] { options = receiver->get_options(); });
    }
    m_transport = autotransport_new();
    m_target = option(options, "connect");
    if (m_target.empty()) {
      log_line("empty address was given");
      return;
    }

    std::string ports = option(options, "httpt_port");
    if (ports.empty()) ports = default_ports;
    autotransport_set_ports(m_transport, ports.c_str());
    autotransport_set_target(m_transport, m_target.c_str());
    if (options.count("http")) autotransport_set_http(m_transport, 1);
    if (options.count("https")) autotransport_set_https(m_transport, 1);
    // The connect options the receiver reads then carry the trial's record.
    autotransport_set_capture_reproduce(m_transport, 1);
    const std::string service = option(options, "service");
    if (!service.empty()) autotransport_set_servicereconnect(m_transport, service.c_str());
    const std::string product = option(options, "product");
    if (!product.empty()) autotransport_set_product(m_transport, product.c_str());

    log_line("starting check");
    if (!autotransport_connect(m_transport, -1, this, &received, &broken, &queue_empty,
                               &channel_closed, &channel_error, &pong)) {
      log_line("invalid address was provided");
      return;
    }
    log_line("we have connection");
    give(m_transport);
    log_line("done");
    // Its break reaches the broken callback from inside, which finds the
    // result given.
    autotransport_disconnect(m_transport);
  }

  refc_obj<i_address_checker> current_receiver() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_receiver;
  }

  // The result, at most once: whoever takes the receiver out gives it, the
  // check on success or a callback on a break, whichever comes first.
  void give(autotransport* handle) noexcept {
    refc_obj<i_address_checker> receiver;
    {
      std::lock_guard<std::mutex> hold(m_mutex);
      receiver.swap(m_receiver);
    }
    if (receiver) notify_sink(area, [&] { receiver->on_result(handle); });
  }

  void fail(const std::string& text) {
    give(nullptr);
    fmt_dbg(area).fmt_verbose("broken %1%", text);
    autotransport_disconnect(m_transport);
  }

  static address_checker_impl& of(void* user) { return *static_cast<address_checker_impl*>(user); }

  static void received(void*, long long, void*) {}
  static void broken(void* user) { of(user).fail("broken"); }
  static void queue_empty(void*) {}
  static void channel_closed(void* user, long long channel) {
    fmt_dbg(connection_area).fmt_verbose("channel %1% error: %2%", channel, "closed");
    of(user).fail("closed");
  }
  static void channel_error(void* user, long long channel, const char* text) {
    const std::string reason = text ? text : "";
    fmt_dbg(connection_area).fmt_verbose("channel %1% error: %2%", channel, reason);
    of(user).fail(reason);
  }
  static void pong(void*, void*) {}

  autotransport* m_transport = nullptr;
  queued_executor m_executor;
  std::string m_target;
  std::mutex m_mutex;
  refc_obj<i_address_checker> m_receiver;  // guarded by m_mutex
};

}  // namespace

void start_address_checker(refc_obj<i_address_checker> receiver) {
  address_checker_impl::start(
      refc_obj<address_checker_impl>(new address_checker_impl(std::move(receiver))));
}

}  // namespace vopa
