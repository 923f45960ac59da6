/*
 * Four small channel services and the table that maps their names to factories. Each factory call
 * makes a new object, so the frame count and the bytes left belong to one service instance and are
 * not shared.
 */
#include "tools/relay/test_services.h"

#include <cstdint>
#include <string>

namespace standin {
namespace {

class echo_service final : public mux_service {
 public:
  void received(mux_channel& channel, std::string_view bytes) override { channel.send(bytes); }
};

class sequence_echo_service final : public mux_service {
 public:
  void received(mux_channel& channel, std::string_view bytes) override {
    // Counted before use, so the first frame gets 1; after 4294967295 the number wraps to 0.
    ++m_count;
    std::string numbered;
    // Highest byte first: frame 258 is sent as the bytes 0, 0, 1, 2 before its payload.
    for (int shift = 24; shift >= 0; shift -= 8)
      numbered += static_cast<char>((m_count >> shift) & 0xff);
    numbered.append(bytes);
    channel.send(numbered);
  }

 private:
  std::uint32_t m_count = 0;
};

class close_after_service final : public mux_service {
 public:
  explicit close_after_service(std::size_t limit) : m_left(limit) {}

  void opened(const std::shared_ptr<mux_channel>& channel) override {
    // With a limit of 0 received() returns before it could close, so the channel is closed here.
    if (m_left == 0) channel->close();
  }
  void received(mux_channel& channel, std::string_view bytes) override {
    if (m_left == 0) return;
    // With 5 bytes left, a frame of 3 is echoed whole; of a next frame of 4 only 2 bytes go back,
    // and the channel closes.
    const std::string_view part = bytes.substr(0, m_left);
    channel.send(part);
    m_left -= part.size();
    if (m_left == 0) channel.close();
  }

 private:
  std::size_t m_left;
};

class error_service final : public mux_service {
 public:
  void opened(const std::shared_ptr<mux_channel>& channel) override { channel->fail("test error"); }
  void received(mux_channel&, std::string_view) override {}
};

}  // namespace

mux_service_table test_services(std::size_t close_after) {
  return {
      {"TEST_ECHO", [](const mux_service_context&) { return std::make_unique<echo_service>(); }},
      {"TEST_SEQ_ECHO", [](const mux_service_context&) { return std::make_unique<sequence_echo_service>(); }},
      {"TEST_CLOSE_AFTER",
       [close_after](const mux_service_context&) { return std::make_unique<close_after_service>(close_after); }},
      {"TEST_ERROR", [](const mux_service_context&) { return std::make_unique<error_service>(); }},
  };
}

}  // namespace standin
