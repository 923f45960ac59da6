// Messages from the peer of a line RPC endpoint that has three calls of its
// own outstanding: each message is one length byte and up to that many
// bytes. Every incoming call the handler answers is answered on the wire
// exactly once, in order, with the handler's payload; a malformed message
// disconnects once and the user hears broken exactly once.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/exception.h"
#include "netbuf/netbuf.h"
#include "runtime/object.h"
#include "rpc/rpc_wrapper.h"
#include "support/fuzz/fuzz_runtime.h"
#include "vopa-rpt/runtime/manual_executor.h"
#include "vopa-rpt/relay/memory_transport.h"

namespace {

constexpr int own_calls = 3;

// Answers every call with "re:" and its payload.
struct echo_sink : vopa::rpcWrapperSink {
  std::vector<std::string> payloads;
  int broken_events = 0;

  void func(const vopa::netbuf& payload, vopa::object<reply> answer) override {
    payloads.push_back(payload.to_string());
    vopa::netbuf out = vopa::netbuf::from_string("re:");
    out.append(payload);
    answer->send(out);
  }
  void broken() override { ++broken_events; }
  void pinged() override {}
};

std::vector<std::string> messages(const uint8_t* data, size_t size) {
  std::vector<std::string> list;
  for (size_t at = 0; at < size;) {
    const size_t length = std::min<size_t>(data[at], size - at - 1);
    ++at;
    list.emplace_back(reinterpret_cast<const char*>(data + at), length);
    at += length;
  }
  return list;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qor::fuzz::start_runtime();  // the big lock, netbufs
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vopa_test::manual_executor handlers;
  vopa::object<echo_sink> sink(new echo_sink);
  vopa::object<vopa_test::memory_transport> lower(new vopa_test::memory_transport);
  vopa::object<vopa::rpcWrapper> wrapper(new vopa::rpcWrapper(lower, sink, handlers));
  lower->set_sink(wrapper);

  std::vector<vopa::rpcCalls::call> calls;
  for (int i = 0; i < own_calls; ++i) calls.push_back(wrapper->async_call(vopa::netbuf()));
  for (const std::string& message : messages(data, size)) {
    lower->deliver(message);
    handlers.execute_tasks();
  }
  for (vopa::rpcCalls::call& call : calls) {
    long no_wait = 0;
    try {
      call->wait(&no_wait);
    } catch (const vopa::exception&) {
      // Not answered, or failed by the disconnect.
    }
  }

  const std::vector<std::string> sent = lower->sent();
  if (sent.size() != own_calls + sink->payloads.size()) __builtin_trap();
  for (size_t i = 0; i < sink->payloads.size(); ++i) {
    const std::string& reply = sent[own_calls + i];
    const size_t line_feed = reply.find('\n');
    if (reply.compare(0, 7, "result ") != 0 || line_feed == std::string::npos ||
        reply.substr(line_feed + 1) != "re:" + sink->payloads[i])
      __builtin_trap();
  }
  if (lower->disconnects() > 1 || sink->broken_events != lower->disconnects()) __builtin_trap();

  // The transport holds the endpoint as its sink: break the cycle.
  lower->set_sink(vopa::object<rptTransportSink>());
  return 0;
}
