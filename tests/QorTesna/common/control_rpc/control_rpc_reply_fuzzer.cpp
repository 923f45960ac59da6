// The relay's reply to a control call: whatever its bytes, every
// synchronous call ends with its results, a control_rpc::exception or a
// vopa::exception; nothing else escapes, nothing is read past the reply, and
// no count in it makes the client reserve memory its bytes cannot fill.
// The reply arrives once in one piece and once in chunks of growing size,
// so values are cut at every kind of boundary; the log-in, join and code
// calls (and every other) end the same way both times, with the same
// results.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/exception.h"
#include "control_rpc/control_rpc.h"
#include "netbuf/netbuf.h"
#include "rpc/rpc_wrapper.h"
#include "rpt/rpt_transport.h"
#include "runtime/object.h"
#include "support/fuzz/fuzz_runtime.h"
#include "support/fuzz/input_pieces.h"
#include "vopa-rpt/runtime/manual_executor.h"

namespace {

// Answers every call at once, inside its send, with the fuzz input.
class answering_transport : public rptTransport {
 public:
  answering_transport(const uint8_t* data, size_t size, bool whole)
      : m_data(data), m_size(size), m_whole(whole) {}

  void send(const vopa::netbuf& message) override {
    const int line_feed = message.find('\n', message.size());
    if (line_feed <= 0) __builtin_trap();  // every call has its number line
    std::string number(static_cast<std::size_t>(line_feed), '\0');
    message.copy_front(number.data(), line_feed);
    vopa::netbuf reply = vopa::netbuf::from_string("result " + number + "\n");
    reply.append(
        m_whole ? vopa::netbuf::from_buffer(reinterpret_cast<const char*>(m_data), static_cast<int>(m_size))
                : qor::fuzz::chunked_netbuf(m_data, m_size));
    vopa::object<rptTransportSink> sink = m_sink;
    if (sink) sink->received(reply);
  }
  void disconnect() override { m_sink.reset(); }
  void set_sink(vopa::object<rptTransportSink> sink) override { m_sink = std::move(sink); }
  void no_delay() override {}
  int64_t last_received() override { return 0; }
  void ioctl(const std::string&, std::string&) override {}

 private:
  const uint8_t* m_data;
  size_t m_size;
  bool m_whole;
  vopa::object<rptTransportSink> m_sink;
};

struct quiet_sink : vopa::rpcWrapperSink {
  void func(const vopa::netbuf&, vopa::object<reply>) override {}
  void broken() override {}
  void pinged() override {}
};

// A map's pairs as one text, lengths first so that no two maps read alike.
std::string pairs(const std::map<std::string, std::string>& map) {
  std::string text;
  for (const auto& [key, value] : map)
    text += std::to_string(key.size()) + ":" + key + std::to_string(value.size()) + ":" + value;
  return text;
}

// Every call's ending, one line each: its results, or how it was refused.
std::vector<std::string> run_calls(const uint8_t* data, size_t size, bool whole) {
  vopa_test::manual_executor handlers;
  vopa::object<answering_transport> lower(new answering_transport(data, size, whole));
  vopa::object<vopa::rpcWrapper> endpoint(
      new vopa::rpcWrapper(lower, vopa::object<quiet_sink>(new quiet_sink), handlers));
  lower->set_sink(endpoint);
  std::vector<std::string> endings;
  {
    qor::control_rpc client(endpoint);
    // The reply is there before the call waits for it.
    client.set_timeouts(0, 0);

    std::string a, b, c;
    bool state = false;
    unsigned long long sequence = 0;
    qor::session_grant grant;
    const auto granted = [&] {
      return grant.desk_private_key + "|" + grant.grid + "|" + grant.key + "|" + grant.session_id + "|" +
             grant.code + "|" + std::to_string(grant.channel_sequence) + "|" + std::to_string(grant.server) +
             "|" + grant.database_id;
    };
    const std::vector<std::function<std::string()>> calls{
        [&] { return std::to_string(client.co_must_login()); },
        [&] { return client.co_my_configuration(0, 1, true, false), std::string(); },
        [&] {
          std::string text;
          for (const auto& entry : client.co_get_plugins()) text += pairs(entry) + ";";
          return text;
        },
        [&] { return client.co_login_plaintext("u", "p"), std::string(); },
        [&] { return client.co_login_web("t"), std::string(); },
        [&] { return client.co_close_session(), std::string(); },
        [&] { return client.co_get_mail_template(a, b, c, "x"), a + "|" + b + "|" + c; },
        [&] { return pairs(client.co_get_session_info()); },
        [&] { return client.co_resume_session("r", grant), granted(); },
        [&] {
          const std::string redirect = client.co_resolve_session2("1", a, b, sequence);
          return redirect + "|" + a + "|" + b + "|" + std::to_string(sequence);
        },
        [&] { return client.co_session_transfer(false, state, -1) + "|" + std::to_string(state); },
        [&] { return client.co_continue2(1, "k", "s"), std::string(); },
        [&] { return client.co_create_session2(grant), granted(); },
        [&] { return client.co_i_am_client3("s", "k"); },
    };
    std::size_t refused = 0;
    for (const auto& call : calls) {
      try {
        endings.push_back("done " + call());
      } catch (const qor::control_rpc::exception& e) {
        ++refused;  // an error reply or a bad status word
        endings.push_back("refused " + std::to_string(e.code()));
      } catch (const vopa::exception&) {
        ++refused;  // "error parsing packet" or a number too big
        endings.push_back("unreadable");
      }
    }
    // One status word cannot suit both the calls with results and those
    // without: some call is always refused.
    if (refused == 0) __builtin_trap();
  }
  // The transport holds the endpoint as its sink: break the cycle.
  lower->set_sink(vopa::object<rptTransportSink>());
  return endings;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qor::fuzz::start_runtime();  // the big lock, netbufs
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (run_calls(data, size, true) != run_calls(data, size, false)) __builtin_trap();
  return 0;
}
