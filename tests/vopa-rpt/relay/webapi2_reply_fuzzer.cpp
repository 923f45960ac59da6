// Bytes from the relay on a web API client's channel, with four calls
// waiting (a login, a logout, an echo and another method) and a session
// token held. Whatever arrives, each call ends at most once, with a value or
// an exception; the token changes only as a decoded reply says; and the
// bytes arriving in pieces give the same outcome as arriving whole.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "netbuf/netbuf.h"
#include "relay/webapi2_client.h"
#include "support/fuzz/fuzz_runtime.h"
#include "support/fuzz/input_pieces.h"
#include "vopa-rpt/relay/webapi2_fake_transport.h"
#include "vopa-rpt/relay/webapi2_test_access.h"

namespace {

using access = vopa::webapi2_client_test_access;

const char* const methods[] = {"utils/login/1", "utils/logout/1", "utils/echo/1", "users/query/1"};

class quiet_sink : public vopa::webapi2::i_sink {
 public:
  void on_connected() override {}
  void on_connect_options(const std::map<std::string, std::string>&) override {}
  void on_closed(const vopa::exception&) override {}
  void on_weblogin(const std::string& token) override { logins.push_back(token); }
  std::vector<std::string> logins;
};

struct outcome {
  std::vector<std::string> calls;
  std::vector<std::string> logins;
  std::string token;
  int disconnects = 0;
  bool operator==(const outcome&) const = default;
};

template <class Feed>
outcome receive(Feed feed) {
  webapi2_test::fake_transport_scope scope;
  vopa::refc_obj<quiet_sink> sink(new quiet_sink);
  vopa::refc_obj<vopa::webapi2_client> client(new vopa::webapi2_client({{"noping", ""}}, sink));
  client->set_session_params({{"hs", "T0"}});
  access::open(*client, webapi2_test::fake_transport::new_handle(), 5);
  std::vector<vopa::fut<qorjson::element>> calls;
  for (const char* m : methods) calls.push_back(client->call_int(m, qorjson::element(), false));

  feed([&](const uint8_t* p, size_t n) {
    access::received(*client, 5,
                     vopa::netbuf::from_string(std::string(reinterpret_cast<const char*>(p), n)));
  });

  outcome result;
  for (const auto& f : calls) {
    if (const vopa::exception* e = f.try_exception()) {
      result.calls.push_back("error:" + e->description());
    } else {
      try {
        result.calls.push_back("value:" + f.get().to_javascript());
      } catch (const vopa::exception&) {
        result.calls.push_back("pending");
      }
    }
  }
  result.logins = sink->logins;
  result.token = client->get_session_token();
  result.disconnects = scope.fake().disconnects;
  access::finish(*client, "stop");
  access::release_transport(*client);
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qor::fuzz::start_runtime();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const outcome whole = receive([&](auto deliver) {
    if (size) deliver(data, size);
  });
  const outcome pieces =
      receive([&](auto deliver) { qor::fuzz::for_each_piece(data, size, deliver); });
  if (!(whole == pieces) || whole.disconnects > 1) __builtin_trap();
  // A token changes only with a reply, at most one a call.
  if (whole.logins.size() > std::size(methods)) __builtin_trap();
  return 0;
}
