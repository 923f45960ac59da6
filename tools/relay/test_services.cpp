#include "tools/relay/test_services.h"

namespace standin {
namespace {

class echo_service final : public mux_service {
 public:
  void received(mux_channel& channel, std::string_view bytes) override { channel.send(bytes); }
};

}  // namespace

mux_service_table test_services() {
  return {{"TEST_ECHO", [] { return std::make_unique<echo_service>(); }}};
}

}  // namespace standin
