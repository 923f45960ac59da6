// Our decoder views TigerVNC's Xvnc, an independent RFB server, over
// loopback TCP: set to the ZRLE 24-bit profile before ServerInit (it starts
// on the colour-map profile, and the JPEG profiles set request bits that a
// standard server reads as incremental), it must show the picture an X
// client drew pixel for pixel, and follow the screen when it changes.
#include <gtest/gtest.h>

#include <memory>

#include "decoder/decoder.h"
#include "linked_decoder_transport.h"
#include "picture_compare.h"
#include "support/wait_until.h"
#include "tcp_bridge.h"
#include "x_picture.h"
#include "xvnc_server.h"

namespace {

using namespace ends_test;
using zrle_test::frame;
using zrle_test::frame_kind;

constexpr auto limit = std::chrono::seconds(20);

// Our decoder on a TCP connection to a server.
class decoder_on_socket {
 public:
  explicit decoder_on_socket(std::uint16_t port)
      : m_bridge(std::make_shared<tcp_bridge>(tcp_bridge::connect_loopback(port))),
        m_transport(new linked_decoder_transport([bridge = m_bridge](const vopa::netbuf& bytes) {
          bridge->send(bytes);
        })),
        m_decoder(new jorm::decoder(vopa::refc_obj<jorm::decoder::transport>(m_transport))) {
    m_decoder->post_pixel_request("ZRLE_24");
    m_bridge->start([decoder = m_decoder](const vopa::netbuf& bytes) { decoder->received(bytes); });
  }

  ~decoder_on_socket() {
    m_bridge->stop();
    m_decoder->stop();
    qor_test::wait_until([&] { return m_transport->capture().closes() > 0; }, limit);
    m_transport->cut();
  }

  decoder_on_socket(const decoder_on_socket&) = delete;
  decoder_on_socket& operator=(const decoder_on_socket&) = delete;

  // Waits until frame 0 shows the picture, telling the decoder each time a
  // frame was shown (so that it asks for more); the difference otherwise.
  std::string wait_for(const frame& picture) {
    std::string difference = "no frame";
    qor_test::wait_until(
        [&] {
          jorm_test::memory_frame* shown = m_transport->capture().frame(0);
          if (shown == nullptr) return false;
          shown->finish_presents();
          const std::string size = std::to_string(shown->width()) + "x" + std::to_string(shown->height());
          difference = shown->width() == picture.width && shown->height() == picture.height
                           ? picture_difference(picture, [&](int x, int y) { return shown->pixel(x, y); })
                           : "frame 0 is " + size;
          return difference.empty();
        },
        limit);
    return difference;
  }

  jorm_test::capture_transport& capture() { return m_transport->capture(); }

 private:
  std::shared_ptr<tcp_bridge> m_bridge;
  vopa::refc_obj<linked_decoder_transport> m_transport;
  vopa::refc_obj<jorm::decoder> m_decoder;
};

TEST(DecoderViewsXvnc, ThePictureAnXClientDrewAndItsChange) {
  const frame first = zrle_test::make_frame(frame_kind::mixed, 320, 240);
  const frame second = zrle_test::make_frame(frame_kind::desktop, 320, 240, 5);
  xvnc_server server(first.width, first.height);
  const x_picture drawn(server.display(), first);

  decoder_on_socket viewer(server.port());
  EXPECT_EQ(viewer.wait_for(first), "") << "Xvnc: " << server.log();
  const std::vector<std::int32_t> states = viewer.capture().states();
  EXPECT_EQ(std::vector<std::int32_t>(states.begin(), states.begin() + std::min<std::size_t>(states.size(), 4)),
            (std::vector<std::int32_t>{1, 2, 3, 4}));

  const x_picture redrawn(server.display(), second);
  EXPECT_EQ(viewer.wait_for(second), "") << "Xvnc: " << server.log();
  EXPECT_EQ(viewer.capture().closes(), 0);
}

}  // namespace
