#include "rpc/rpc_wrapper.h"

#include <memory>
#include <utility>

#include "runtime/big_lock.h"
#include "base/exception.h"
#include "base/number_text.h"
#include "base/tokens.h"

namespace vopa {

namespace {

// The reply handle of one incoming call; answers with an empty payload when
// its last handle goes unsent.
class rpc_reply : public rpcWrapperSink::reply {
 public:
  rpc_reply(std::string number, object<rpcWrapper> wrapper)
      : m_number(std::move(number)), m_wrapper(std::move(wrapper)) {}

  ~rpc_reply() override {
    if (m_sent) return;
    try {
      send(netbuf());
    } catch (...) {
      // The transport may be gone; nobody is left to answer then.
    }
  }

  void send(const netbuf& payload) override {
    big_lock_guard lock;
    if (m_sent) throw exception::function("send");
    m_sent = true;
    netbuf message = netbuf::from_string("result " + m_number + "\n");
    message.append(payload);
    m_wrapper->get_rptTransport()->send(message);
  }

 private:
  std::string m_number;
  bool m_sent = false;
  object<rpcWrapper> m_wrapper;
};

}  // namespace

// One incoming call on its way to the sink.
struct rpcWrapper::incoming_call {
  object<rpcWrapper> wrapper;
  object<rpcWrapperSink> sink;
  netbuf payload;
  object<rpcWrapperSink::reply> reply;

  void run() {
    try {
      // The sink gets the only other handle; ours goes when this job is
      // deleted, which answers an unsent reply.
      sink->func(payload, reply);
    } catch (...) {
      wrapper->disconnect_transport();
    }
  }
};

namespace {

const executor& checked_handlers(const executor& handlers) {
  if (handlers.empty()) throw exception::function("rpcWrapper");
  return handlers;
}

}  // namespace

rpcWrapper::rpcWrapper(object<rptTransport> transport, object<rpcWrapperSink> sink,
                       const executor& handlers)
    : rptLayer(std::move(transport), std::move(sink)), m_handlers(checked_handlers(handlers)) {}

rpcWrapper::~rpcWrapper() {
  m_destroying = true;
  {
    big_lock_guard lock;
    m_closed = true;
  }
  m_calls.clear();
  take_sink();
  take_lower();
}

rpcCalls::call rpcWrapper::async_call(const netbuf& payload) {
  rpcCalls::call c = m_calls.add();
  try {
    big_lock_guard lock;
    if (m_closed) throw exception::function("async_call");
    object<rptTransport> transport = lower();
    netbuf message = netbuf::from_string(std::to_string(c->number()) + "\n");
    message.append(payload);
    transport->send(message);
  } catch (...) {
    m_calls.cancel(c->number(), "error");
    throw;
  }
  return c;
}

netbuf rpcWrapper::call(const netbuf& payload, long* timeout) {
  rpcCalls::call c = async_call(payload);
  try {
    return c->wait(timeout);
  } catch (...) {
    m_calls.cancel(c->number(), "timeout");
    throw;
  }
}

void rpcWrapper::ping() {
  big_lock_guard lock;
  if (m_closed) throw exception::function("ping");
  lower()->send(netbuf::from_string("result 0\n"));
}

object<rptTransport> rpcWrapper::get_rptTransport() { return lower(); }

void rpcWrapper::clear_closed() {
  big_lock_guard lock;
  m_closed = false;
}

void rpcWrapper::received(const netbuf& message) {
  if (m_destroying) return;
  try {
    const int line_feed = message.find('\n', message.size());
    const int line_length = line_feed < 0 ? message.size() : line_feed;
    std::string line;
    line.resize(static_cast<std::size_t>(line_length));
    message.copy_front(line.data(), line_length);
    netbuf payload;
    if (line_feed >= 0) payload = netbuf(message, line_feed + 1, message.size() - line_feed - 1);

    const std::string word = strtok(&line, " ");  // throws for an empty line
    if (word != "result") {
      take_call(word, payload);
      return;
    }
    // Read at the full width of call numbers, so every number can be
    // answered.
    const unsigned long long number = destringify<unsigned long long>(line);
    if (m_calls.result(number, payload, false) || number != 0) return;  // late replies drop
    sink()->pinged();
  } catch (...) {
    disconnect_transport();
  }
}

void rpcWrapper::take_call(const std::string& number, const netbuf& payload) {
  object<rpcWrapperSink> handler = sink();
  handler.get();  // no sink: the caller disconnects
  object<rpcWrapperSink::reply> reply(new rpc_reply(number, object<rpcWrapper>(this)));
  runnable job = runnable_f(std::make_unique<incoming_call>(
      incoming_call{object<rpcWrapper>(this), std::move(handler), payload, std::move(reply)}));
  // The queue keeps the job even when the executor refuses to start
  // running it now (the exception then reaches the caller): it runs after
  // the calls before it, when the queue next runs.
  m_handlers.execute(job);
}

void rpcWrapper::disconnect_transport() noexcept {
  try {
    disconnect_quietly(lower());
  } catch (...) {
  }
}

void rpcWrapper::broken() {
  object<rpcWrapperSink> user;
  {
    big_lock_guard lock;
    m_closed = true;
    take_lower();
    user = take_sink();
  }
  m_calls.clear();
  user->broken();  // a second broken finds no sink and throws "get"
}

void rpcWrapper::queue_empty() {}

}  // namespace vopa
