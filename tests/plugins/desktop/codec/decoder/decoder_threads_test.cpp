// The viewer's operations from other threads on the codec's decoder pool:
// pointer moves and key posts from one thread, statistics read on another,
// delayed requests from the scheduler, while the server's bytes arrive.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "decoder/viewer_fixture.h"
#include "support/wait_until.h"

namespace jorm_test {
namespace {

constexpr std::chrono::seconds patience{20};

class pool_viewer : public testing::Test {
 protected:
  pool_viewer() : clock(1000), transport(new capture_transport) {
    dec = vopa::refc_obj<jorm::decoder>(new jorm::decoder(vopa::refc_obj<jorm::decoder::transport>(transport)));
    dec->post_pixel_request("ZRLE_24");
    server_script s;
    feed(s.handshake().server_init(64, 48).take());
    EXPECT_TRUE(qor_test::wait_until([&] { return dec->proto_state_value() == jorm::decoder::state_message; },
                                     patience));
  }
  ~pool_viewer() override {
    dec->stop();
    EXPECT_TRUE(qor_test::wait_until([&] { return transport->closes() == 1; }, patience));
  }
  void feed(const std::string& bytes) {
    dec->received(vopa::netbuf::from_buffer(bytes.data(), static_cast<int>(bytes.size())));
  }
  // Everything sent after the handshake answers.
  std::vector<client_message> messages() {
    return parse_client_messages(transport->sent().substr(client_handshake().size()));
  }
  std::size_t sent_of(std::uint8_t type) { return of_type(messages(), type).size(); }

  sched_test::driven_clock clock;
  bound_clipboard clip;
  vopa::refc_obj<capture_transport> transport;
  vopa::refc_obj<jorm::decoder> dec;
};

TEST_F(pool_viewer, input_statistics_and_updates_from_several_threads) {
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) {
      std::map<std::string, std::int32_t> values;
      dec->read_statistics(values);
      (void)dec->unicode_keys_usable();
    }
  });
  std::thread input([&] {
    for (int i = 0; i < 200; ++i) {
      dec->post_pointer({i % 64, i % 48}, 0);
      dec->post_key(0, i % 2 == 0, 0x61);
    }
    // A button change always leaves: the last event to wait for.
    dec->post_pointer({1, 1}, 1);
  });
  server_script s;
  for (int i = 0; i < 50; ++i) {
    feed(s.update(2).rect(0, 0, 4, 4, 0).raw_pixels(4, 4, 0xFF000000u + i).take() +
         cursor_rect(0, 0, 2, 2, 0xFF000000u + i));
  }
  input.join();
  EXPECT_TRUE(qor_test::wait_until(
      [&] {
        for (const client_message& m : messages())
          if (m.type == client_type::pointer_event && m.buttons == 1) return true;
        return false;
      },
      patience));
  done = true;
  reader.join();
  EXPECT_EQ(sent_of(client_type::key_event), 200u);
  // However busy the executor, the last three moves have fewer than four
  // behind them, and the button change always leaves.
  EXPECT_GE(sent_of(client_type::pointer_event), 4u);
  // The input may overtake the updates: once all 50 headers are read (the
  // clock stands, so "fps" is half their count), the last update is whole.
  EXPECT_TRUE(qor_test::wait_until(
      [&] {
        std::map<std::string, std::int32_t> values;
        dec->read_statistics(values);
        return values["fps"] == 25;
      },
      patience));
  EXPECT_TRUE(qor_test::wait_until([&] { return dec->proto_state_value() == jorm::decoder::state_message; },
                                   patience));
}

TEST_F(pool_viewer, a_delayed_request_comes_from_the_scheduler) {
  server_script s;
  const std::size_t before = sent_of(client_type::update_request);
  // Two empty updates; the second one's delayed request replaces the first's.
  feed(s.update(0).take() + s.update(0).take());
  EXPECT_TRUE(qor_test::wait_until(
      [&] {
        std::map<std::string, std::int32_t> values;
        dec->read_statistics(values);
        return values["fps"] == 1;  // both headers read
      },
      patience));
  clock.set(1100);
  EXPECT_TRUE(qor_test::wait_until([&] { return sent_of(client_type::update_request) == before + 1; },
                                   patience));
}

}  // namespace
}  // namespace jorm_test
