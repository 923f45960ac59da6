// The stream runner over the real encoder proxy of the build, on a private
// X server: the road from the viewer's bytes to the encoder and back, and
// the stream's end leaving no process behind.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "proxy_test_support.h"
#include "stream_fixture.h"
#include "support/wait_until.h"
#include "support/x11/xvfb_server.h"

namespace {

using namespace stream_test;
using namespace std::chrono_literals;

class StreamRunnerOverTheProxy : public StreamFixture {
 protected:
  void TearDown() override {
    end_stream();
    EXPECT_TRUE(proxy_test::wait_for_no_children()) << proxy_test::children().size();
  }
  proxy_test::test_folders folders;
};

TEST_F(StreamRunnerOverTheProxy, TheViewersVersionIsAnsweredAndStopEndsTheStream) {
  qor_test::xvfb_server x;
  x.make_default();
  runner = desktop::create_stream_runner(context, vopa::refc_obj<jorm::transport_i>(stream));
  runner->ioctl("select_monitor", "0");
  runner->start();
  runner->received(vopa::netbuf::from_string("RFB 003.008\n"));
  // The version the encoder speaks, then one security type.
  ASSERT_TRUE(qor_test::wait_until([&] { return stream->first_bytes().size() >= 14; }, proxy_test::patience))
      << stream->first_bytes();
  EXPECT_EQ(stream->first_bytes().substr(0, 14), std::string("RFB 003.009\n\x01\x01", 14));

  // The viewer's "stop": the encoder ends, and the proxy's end closes the
  // runner's transport.
  runner->ioctl("stop", "");
  EXPECT_TRUE(qor_test::wait_until([&] { return !events.lines().empty(); }, proxy_test::patience));
  EXPECT_EQ(events.lines(), std::vector<std::string>{"transport close"});
  runner = {};
  EXPECT_TRUE(proxy_test::wait_for_no_children());
}

}  // namespace
