// The encoder on its own thread: the owner's calls return at once, the work
// happens on the encoder's thread, and the last reference may go anywhere.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "drivers/driver_factories.h"
#include "encoder/encoder.h"
#include "plugins/desktop/codec/fakes/encoder_transport.h"
#include "plugins/desktop/codec/fakes/scripted_desktop_driver.h"
#include "support/wait_until.h"

namespace {

using namespace std::chrono_literals;

TEST(encoder_thread, runs_a_session_and_ends_after_its_last_reference) {
  vopa::refc_obj<jorm_test::scripted_desktop_driver> driver(
      new jorm_test::scripted_desktop_driver(64, 48));
  jorm::set_desktop_driver_factory([driver](const vopa::executor&) {
    return vopa::refc_obj<jorm::desktop_driver>(driver.get());
  });
  vopa::refc_obj<jorm_test::encoder_transport> transport(new jorm_test::encoder_transport);
  {
    vopa::refc_obj<jorm::encoder> enc(
        new jorm::encoder(vopa::refc_obj<jorm::encoder_ifc::transport>(transport.get())));
    jorm::encoder_settings s;
    s.control_keyboard = true;
    enc->set_settings(s);
    enc->start();
    ASSERT_TRUE(transport->wait_bytes(12, 10s));
    EXPECT_EQ(transport->take(), "RFB 003.009\n");
    // The client's side in one batch; the key stays held.
    const std::string client = std::string("RFB 003.008\n") + '\x01' + '\x01' +
                               std::string("\x04\x01\x00\x00\x00\x00\x00\x61", 8);
    enc->received(vopa::netbuf::from_string(client));
    ASSERT_TRUE(qor_test::wait_until([&] { return driver->key_calls().size() == 1; }, 10s));
  }
  // Dropping the last handle stops the encoder: the held key is let go and
  // the stream closes; the encoder then goes away on another thread.
  ASSERT_TRUE(transport->wait_closed(10s));
  ASSERT_TRUE(qor_test::wait_until([&] { return transport->refc_count() == 1; }, 10s));
  EXPECT_EQ(driver->key_calls().back(),
            (jorm_test::scripted_desktop_driver::key_call{false, 0, 0x61}));
  EXPECT_EQ(driver->stops(), 1);
  jorm::set_desktop_driver_factory({});
}

TEST(encoder_thread, a_stop_from_the_owner_closes_once) {
  vopa::refc_obj<jorm_test::scripted_desktop_driver> driver(new jorm_test::scripted_desktop_driver);
  jorm::set_desktop_driver_factory([driver](const vopa::executor&) {
    return vopa::refc_obj<jorm::desktop_driver>(driver.get());
  });
  vopa::refc_obj<jorm_test::encoder_transport> transport(new jorm_test::encoder_transport);
  vopa::refc_obj<jorm::encoder> enc(
      new jorm::encoder(vopa::refc_obj<jorm::encoder_ifc::transport>(transport.get())));
  enc->start();
  enc->stop();
  enc->stop();
  ASSERT_TRUE(transport->wait_closed(10s));
  enc.reset();
  ASSERT_TRUE(qor_test::wait_until([&] { return transport->refc_count() == 1; }, 10s));
  EXPECT_EQ(transport->closes(), 1);
  jorm::set_desktop_driver_factory({});
}

}  // namespace
