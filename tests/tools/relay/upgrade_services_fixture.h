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

#include "tools/relay/mux_service.h"
#include "tools/relay/upgrade_services.h"

namespace relay_test {

class recording_channel final : public standin::mux_channel {
 public:
  explicit recording_channel(long long number) : m_number(number) {}
  void send(std::string_view bytes) override {
    if (ended) sent_after_end = true;
    replies.emplace_back(bytes);
  }
  void close() override { ended = true; }
  void fail(const std::string& text) override {
    ended = true;
    failure = text;
  }
  long long number() const override { return m_number; }

  std::vector<std::string> replies;
  bool ended = false;
  bool sent_after_end = false;
  std::string failure;

 private:
  const long long m_number;
};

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
