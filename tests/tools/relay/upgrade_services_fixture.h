#pragma once

// The relay's update-check services outside a relay: each made from the
// service table with a channel that records what it is sent, and a
// "PROGRAMS" channel 3 that start-boot can find; for the services' tests
// and their fuzz target.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/tools/relay/recording_mux_channel.h"
#include "tools/relay/mux_service.h"
#include "tools/relay/upgrade_services.h"

namespace relay_test {

class upgrade_service_bench {
 public:
  static constexpr long long programs_channel = 3;

  upgrade_service_bench(const std::string& plugins, const std::string& programs) {
    standin::add_upgrade_services(m_services, plugins, programs);
  }

  // A new service of that name on channel 2.
  std::unique_ptr<standin::mux_service> open(const std::string& name) {
    standin::mux_service_context context;
    context.channel = [this](long long number, const std::string& service) {
      return number == programs_channel && service == "PROGRAMS" ? programs : nullptr;
    };
    std::unique_ptr<standin::mux_service> service = m_services.at(name)(context);
    service->opened(channel);
    return service;
  }

  std::shared_ptr<recording_channel> channel = std::make_shared<recording_channel>(2);
  std::shared_ptr<recording_channel> programs = std::make_shared<recording_channel>(programs_channel);

 private:
  standin::mux_service_table m_services;
};

}  // namespace relay_test
