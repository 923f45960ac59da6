#include "net/tcp_connect.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include "log/errlog.h"
#include "base/fmt.h"
#include "runtime/notify_sink.h"
#include "runtime/queued_executor.h"
#include "runtime/scoped_timer.h"
#include "net/address_text.h"
#include "net/connect_once.h"
#include "net/name_resolver.h"
#include "runtime/post_job.h"
#include "net/socket_registry.h"
#include "net/tcp_transport.h"
#include "net/tcpip_context.h"

namespace vopa {
namespace {

constexpr long long stagger_ms = 500;
const char log_area[] = "NetMT UNIX";

// A vopa::exception as it is, anything else as the function exception for
// name.
exception current_failure(const char* name) {
  try {
    throw;
  } catch (const exception& e) {
    return e;
  } catch (...) {
    return exception::function(name);
  }
}

void report_failure(const refc_obj<i_netmt_connect_sink>& sink, const exception& reason) {
  notify_sink(log_area, [&] { sink->failed(reason); });
}

class connector;

// One connection attempt: owns its descriptor until a TCP socket takes it.
// Lives on its slot's listener thread.
class wait_for_connect : public i_socket_event_listener::i_sink {
 public:
  wait_for_connect(int descriptor, listener_slot& slot, refc_obj<connector> owner)
      : m_descriptor(descriptor), m_slot(slot), m_connector(std::move(owner)) {}
  ~wait_for_connect() override { close_descriptor(); }

  executor listener_executor() const { return tcpip_context::listener_executor(m_slot); }

  // The attempt's start, on the listener thread: wait for the pending connect
  // to finish, or finish it now.
  void start(bool pending);
  // Connect has finished: success or failure.
  void socket_event() override;
  // Another attempt has won: stop waiting and close the descriptor.
  void cancel() {
    m_registration.reset();
    close_descriptor();
  }

 private:
  void finish();
  void report_failed(const exception& reason);
  void close_descriptor() {
    if (m_descriptor >= 0) ::close(std::exchange(m_descriptor, -1));
  }

  int m_descriptor;
  listener_slot& m_slot;
  refc_obj<connector> m_connector;
  refc_obj<i_socket_event_listener::i_registration> m_registration;
};

// The state of one tcp_connect call after its resolution. Every job runs on
// its queued executor, one at a time, so nothing here needs a lock.
class connector : public refc_obj_class {
 public:
  connector(addrinfo_list addresses, refc_obj<i_netmt_connect_sink> sink)
      : m_executor(tcpip_context::instance().connect_pool()),
        m_addresses(std::move(addresses)),
        m_next(m_addresses.head()),
        m_sink(std::move(sink)) {}

  // Runs call(*this) on the connector's executor.
  template <class F>
  void post(F call) {
    struct job {
      refc_obj<connector> self;
      F call;
      void run() { call(*self); }
    };
    post_job(m_executor.as_executor(),
             std::make_unique<job>(job{refc_obj<connector>(this), std::move(call)}));
  }

  // How an attempt ended, reported from its listener thread.
  void post_attempt_failed(wait_for_connect* attempt, const exception& reason) {
    post([attempt = refc_obj<wait_for_connect>(attempt), reason](connector& c) {
      c.attempt_failed(attempt.get(), reason);
    });
  }
  void post_success(wait_for_connect* attempt, refc_obj<tcpip_common::tcp_socket> socket) {
    post([attempt = refc_obj<wait_for_connect>(attempt), socket](connector& c) {
      c.succeeded(attempt.get(), socket);
    });
  }

  // Starts the next address.
  void start_new();

 private:
  void start_address(const addrinfo& address);
  void attempt_failed(wait_for_connect* attempt, const exception& reason);
  void succeeded(wait_for_connect* attempt, refc_obj<tcpip_common::tcp_socket> socket);
  void check_final_failure();
  void record(const exception& reason) {
    if (!m_first_error) m_first_error = reason;
  }
  void forget(wait_for_connect* attempt) {
    std::erase_if(m_pending, [attempt](const refc_obj<wait_for_connect>& a) {
      return a.get_or_null() == attempt;
    });
  }

  queued_executor m_executor;
  addrinfo_list m_addresses;
  const addrinfo* m_next;
  netmt_connect_once m_sink;
  scoped_timer m_stagger;  // starts the next address unless an attempt ends first
  std::optional<exception> m_first_error;
  int m_outstanding = 0;
  bool m_done = false;
  // The attempts started and not yet finished; closed when one wins.
  std::vector<refc_obj<wait_for_connect>> m_pending;
};

void wait_for_connect::start(bool pending) {
  try {
    if (pending) {
      m_registration = m_slot.listener->listen(refc_obj<i_socket_event_listener::i_sink>(this),
                                               m_descriptor, socket_events::connect);
      return;
    }
  } catch (...) {
    report_failed(current_failure("run"));
    return;
  }
  finish();
}

void wait_for_connect::socket_event() { finish(); }

void wait_for_connect::report_failed(const exception& reason) {
  try {
    m_connector->post_attempt_failed(this, reason);
  } catch (...) {
  }
}

void wait_for_connect::finish() {
  // Holds this attempt while its registration, which may be the last other
  // reference, goes.
  refc_obj<wait_for_connect> self(this);
  try {
    m_registration.reset();
    if (m_descriptor < 0) return;  // cancelled
    int error = 0;
    socklen_t length = sizeof(error);
    if (getsockopt(m_descriptor, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
      throw exception::system_error("socket_error", "getsockopt_SO_ERROR");
    if (error != 0) {
      throw exception::system_error("socket_event", "connect",
                                    std::to_string(error) + ", " + safe_strerror(error));
    }
    refc_obj<tcpip_common::tcp_socket> socket =
        tcpip_common::tcp_socket::create(std::exchange(m_descriptor, -1));
    m_connector->post_success(this, std::move(socket));
  } catch (...) {
    report_failed(current_failure("socket_event"));
  }
}

void connector::start_new() {
  check_final_failure();
  if (m_done || !m_next) return;
  const addrinfo& address = *m_next;
  m_next = m_next->ai_next;
  try {
    start_address(address);
  } catch (...) {
    record(current_failure("start_new"));
    post([](connector& c) { c.start_new(); });
    return;
  }
  try {
    m_stagger.start(m_executor.as_executor(), stagger_ms,
                    [self = refc_obj<connector>(this)] { self->start_new(); });
  } catch (...) {
    // Without a timer the next address starts when this attempt fails.
  }
}

void connector::start_address(const addrinfo& address) {
  const int descriptor = make_socket(address.ai_family, address.ai_socktype, address.ai_protocol);
  if (descriptor < 0) throw exception::system_error("start_new", "socket");
  listener_slot& slot = tcpip_context::instance().slot_of(descriptor);
  refc_obj<wait_for_connect> attempt(
      new wait_for_connect(descriptor, slot, refc_obj<connector>(this)));
  if (g_netmt_tcpip_resolver_log)
    errlog(log_area).log(0, format("connect %1%", sockaddr_text(address.ai_addr)));

  int result;
  do {
    result = ::connect(descriptor, address.ai_addr, address.ai_addrlen);
  } while (result != 0 && errno == EINTR);
  if (result != 0 && errno != EINPROGRESS) throw exception::system_error("start_new", "connect");
  const bool pending = result != 0;

  struct start_job {
    refc_obj<wait_for_connect> attempt;
    bool pending;
    void run() { attempt->start(pending); }
  };
  post_job(attempt->listener_executor(), std::make_unique<start_job>(start_job{attempt, pending}));
  ++m_outstanding;
  m_pending.push_back(attempt);
}

void connector::attempt_failed(wait_for_connect* attempt, const exception& reason) {
  --m_outstanding;
  forget(attempt);
  record(reason);
  check_final_failure();
  if (!m_done && m_next && m_outstanding == 0) {
    m_stagger.cancel();
    start_new();
  }
}

void connector::succeeded(wait_for_connect* attempt, refc_obj<tcpip_common::tcp_socket> socket) {
  --m_outstanding;
  forget(attempt);
  if (m_done) return;  // a later winner: dropping the socket closes it
  m_done = true;
  m_stagger.cancel();

  // The attempts still pending lost: close them now rather than leave them
  // to the kernel's connect time-out.
  struct cancel_job {
    refc_obj<wait_for_connect> attempt;
    void run() { attempt->cancel(); }
  };
  for (refc_obj<wait_for_connect>& loser : m_pending) {
    const executor ex = loser->listener_executor();
    try {
      post_job(ex, std::make_unique<cancel_job>(cancel_job{std::move(loser)}));
    } catch (...) {
    }
  }
  m_pending.clear();

  const refc_obj<i_netmt_connect_sink> sink = m_sink.take();
  try {
    socket->start("connect", sink);
  } catch (...) {
    report_failure(sink, current_failure("run"));
  }
}

void connector::check_final_failure() {
  if (m_done || m_next || m_outstanding != 0) return;
  m_done = true;
  report_failure(m_sink.take(), m_first_error ? *m_first_error
                                             : exception("failed to start connection to any of the "
                                                         "addresses provided by getaddrinfo"));
}

// The resolution of one tcp_connect call, on the resolver pool.
struct request {
  refc_obj<i_netmt_connect_sink> sink;
  std::string host;
  int port;

  void run() {
    try {
      if (port < 0 || port > 65535) {
        exception bad = exception::function("tcp_connect");
        bad.stream() << " port " << port << " out of range";
        throw bad;
      }
      addrinfo hints{};
      hints.ai_flags = AI_ADDRCONFIG;
      hints.ai_family = AF_UNSPEC;
      hints.ai_socktype = SOCK_STREAM;
      hints.ai_protocol = IPPROTO_TCP;
      const std::string service = std::to_string(port);
      addrinfo_list addresses =
          netmt_getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), hints, true);
      refc_obj<connector> c(new connector(std::move(addresses), sink));
      c->post([](connector& self) { self.start_new(); });
    } catch (...) {
      report_failure(sink, current_failure("run"));
    }
  }
};

}  // namespace

void tcp_connect(refc_obj<i_netmt_connect_sink> sink, const std::string& host, int port) {
  try {
    post_job(tcpip_context::instance().resolver_pool(),
             std::make_unique<request>(request{sink, host, port}));
  } catch (...) {
    report_failure(sink, current_failure("tcp_connect"));
  }
}

}  // namespace vopa
