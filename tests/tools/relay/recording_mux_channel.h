#pragma once

// A stand-in service's channel outside a relay: it keeps every message the
// service sends, how the channel ended, and whether the service still used
// it after that; for the services' tests and fuzz targets.

#include <string>
#include <string_view>
#include <vector>

#include "tools/relay/mux_service.h"

namespace relay_test {

class recording_channel final : public standin::mux_channel {
 public:
  explicit recording_channel(long long number = 2) : m_number(number) {}

  void send(std::string_view bytes) override {
    if (ended) used_after_end = true;
    replies.emplace_back(bytes);
  }
  void close() override { ended = true; }
  void fail(const std::string& text) override {
    ended = true;
    failure = text;
  }
  void break_stream() override {
    if (ended) used_after_end = true;
    ended = true;
    ++breaks;
  }
  long long number() const override { return m_number; }

  // Everything sent, in order, as one byte stream.
  std::string sent() const {
    std::string all;
    for (const std::string& reply : replies) all += reply;
    return all;
  }

  std::vector<std::string> replies;
  bool ended = false;
  bool used_after_end = false;
  int breaks = 0;
  std::string failure;

 private:
  const long long m_number;
};

}  // namespace relay_test
