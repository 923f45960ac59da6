#pragma once

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/encoder_settings.h"
#include "decoder/decoder.h"
#include "encoding_filter.h"
#include "drivers/driver_factories.h"
#include "encoder/encoder.h"
#include "encoder/encoder_ifc.h"
#include "fakes/encoder_transport.h"
#include "fakes/scripted_desktop_driver.h"
#include "fakes/split_pipe.h"
#include "forward_link.h"
#include "linked_decoder_transport.h"
#include "picture_compare.h"
#include "runtime/refc_obj.h"
#include "support/wait_until.h"

// Our decoder and a sharing end joined in this process: what either sends
// reaches the other's `received` through a split pipe (pieces of chosen
// sizes) and the decoder draws into memory frames. The sharing end is our
// encoder unless the test makes another (an encoder in another process
// behind its client); it captures a scripted desktop driver that the pair
// binds, or whatever desktop driver the test has bound. Both ends run on
// their own executors, as they do in the product. Each side's transport
// also keeps what it sent, so a test can replay the sharer's half of the
// session.
namespace ends_test {

// An encoder's transport that hands what the encoder sends on to its peer
// and otherwise is the fakes' encoder_transport, which keeps it.
class linked_encoder_transport final : public jorm::encoder_ifc::transport {
 public:
  using forward_fn = forward_link::forward_fn;

  linked_encoder_transport() : m_capture(new jorm_test::encoder_transport) {}

  jorm_test::encoder_transport& capture() { return *m_capture; }
  void link(forward_fn forward) { m_link.link(std::move(forward)); }
  void cut() { m_link.cut(); }

  void send(const vopa::netbuf& bytes) override {
    m_capture->send(bytes);
    m_link.forward(bytes);
  }
  void close() override { m_capture->close(); }
  void user_active(bool active) override { m_capture->user_active(active); }
  void reserved() override { m_capture->reserved(); }
  void black_screen_end(std::int64_t value) override { m_capture->black_screen_end(value); }
  void desktop_driver_up(std::uint32_t id) override { m_capture->desktop_driver_up(id); }

 private:
  vopa::refc_obj<jorm_test::encoder_transport> m_capture;
  forward_link m_link;
};

// Per channel (red, green, blue), the largest difference a shown pixel may
// have from the sharer's.
struct channel_tolerance {
  int red = 0, green = 0, blue = 0;
};

class loopback_pair {
 public:
  struct setup {
    std::string profile = "ZRLE_24";      // the decoder's quality profile, before ServerInit
    std::vector<std::size_t> to_viewer;   // piece sizes towards the decoder; empty: whole sends
    std::vector<std::size_t> to_sharer;   // piece sizes towards the encoder
    // Encodings the decoder's SetEncodings lose on the way: a viewer
    // without those extensions.
    std::set<std::int32_t> unlisted;
    // The sharer's settings, given before it starts.
    jorm::encoder_settings settings;
  };

  // Makes the sharing end around the transport it writes to.
  using sharer_maker =
      std::function<vopa::refc_obj<jorm::encoder_ifc>(vopa::refc_obj<jorm::encoder_ifc::transport>)>;

  static vopa::refc_obj<jorm::encoder_ifc> our_encoder(vopa::refc_obj<jorm::encoder_ifc::transport> transport) {
    return vopa::refc_obj<jorm::encoder_ifc>(new jorm::encoder(std::move(transport)));
  }

  // The sharer captures the scripted driver, bound as every desktop driver
  // while the pair lives.
  loopback_pair(vopa::refc_obj<jorm_test::scripted_desktop_driver> driver, setup wanted)
      : loopback_pair(std::move(driver), std::move(wanted), our_encoder) {}

  // The sharer that `make` makes captures the desktop driver bound now.
  explicit loopback_pair(setup wanted, const sharer_maker& make = our_encoder)
      : loopback_pair({}, std::move(wanted), make) {}

  // Stops both ends, waits (with a limit) for both to close, then cuts the
  // links so that late sends reach nobody.
  ~loopback_pair() {
    m_encoder->stop();
    m_decoder->stop();
    qor_test::wait_until([&] { return m_sharer_transport->capture().closes() > 0; }, limit());
    qor_test::wait_until([&] { return m_viewer_transport->capture().closes() > 0; }, limit());
    m_viewer_transport->cut();
    m_sharer_transport->cut();
    if (m_driver) jorm::set_desktop_driver_factory({});
  }

  loopback_pair(const loopback_pair&) = delete;
  loopback_pair& operator=(const loopback_pair&) = delete;

  static std::chrono::milliseconds limit() { return std::chrono::seconds(20); }

  jorm::decoder& decoder() { return *m_decoder; }
  jorm::encoder_ifc& encoder() { return *m_encoder; }
  // The scripted driver; only for a pair made with one.
  jorm_test::scripted_desktop_driver& driver() { return *m_driver; }
  // The viewer's reports and frames; the bytes it sent.
  jorm_test::capture_transport& viewer() { return m_viewer_transport->capture(); }
  // The bytes the sharer sent (its half of the session, in order).
  jorm_test::encoder_transport& sharer() { return m_sharer_transport->capture(); }

  // How frame 0 differs from the picture ("" when within the tolerance).
  std::string shown_difference(const zrle_test::frame& picture, channel_tolerance tolerance = {}) {
    jorm_test::memory_frame* shown = viewer().frame(0);
    if (shown == nullptr) return "no frame 0";
    if (shown->width() != picture.width || shown->height() != picture.height)
      return "frame 0 is " + std::to_string(shown->width()) + "x" + std::to_string(shown->height());
    const int channels[3] = {tolerance.red, tolerance.green, tolerance.blue};
    return picture_difference(picture, [&](int x, int y) { return shown->pixel(x, y); }, channels);
  }

  double shown_psnr(const zrle_test::frame& picture) {
    jorm_test::memory_frame* shown = viewer().frame(0);
    if (shown == nullptr || shown->width() != picture.width || shown->height() != picture.height) return 0;
    return picture_psnr(picture, [&](int x, int y) { return shown->pixel(x, y); });
  }

  // Waits until done() holds, telling the decoder each time that its frames
  // were shown (so that it keeps asking for updates); false at the limit.
  bool run_until(const std::function<bool()>& done) {
    return qor_test::wait_until(
        [&] {
          for (int index : {0, 1})
            if (jorm_test::memory_frame* f = viewer().frame(index)) f->finish_presents();
          return done();
        },
        limit());
  }

  // Waits until frame 0 shows the picture; the difference otherwise.
  std::string wait_for(const zrle_test::frame& picture, channel_tolerance tolerance = {}) {
    run_until([&] { return shown_difference(picture, tolerance).empty(); });
    return shown_difference(picture, tolerance);
  }

 private:
  loopback_pair(vopa::refc_obj<jorm_test::scripted_desktop_driver> driver, setup wanted, const sharer_maker& make)
      : m_driver(std::move(driver)),
        m_viewer_transport(new linked_decoder_transport),
        m_sharer_transport(new linked_encoder_transport),
        m_decoder(new jorm::decoder(vopa::refc_obj<jorm::decoder::transport>(m_viewer_transport))),
        m_encoder(make(vopa::refc_obj<jorm::encoder_ifc::transport>(m_sharer_transport))),
        m_to_viewer(jorm_test::split_pipe::to_sink(*m_decoder), wanted.to_viewer),
        m_to_sharer(jorm_test::split_pipe::to_sink(*m_encoder), wanted.to_sharer),
        m_filter(wanted.unlisted) {
    if (m_driver) {
      jorm::set_desktop_driver_factory([driver = m_driver](const vopa::executor&) {
        return vopa::refc_obj<jorm::desktop_driver>(driver);
      });
    }
    m_decoder->post_pixel_request(wanted.profile);
    // Each transport forwards under its own lock, one send at a time.
    m_viewer_transport->link(
        [this](const vopa::netbuf& bytes) { m_to_sharer.send(m_filter.pass(bytes.to_string())); });
    m_sharer_transport->link([this](const vopa::netbuf& bytes) { m_to_viewer.send(bytes); });
    m_encoder->set_settings(wanted.settings);
    m_encoder->start();
  }

  vopa::refc_obj<jorm_test::scripted_desktop_driver> m_driver;  // null: the bound driver
  vopa::refc_obj<linked_decoder_transport> m_viewer_transport;
  vopa::refc_obj<linked_encoder_transport> m_sharer_transport;
  vopa::refc_obj<jorm::decoder> m_decoder;
  vopa::refc_obj<jorm::encoder_ifc> m_encoder;
  jorm_test::split_pipe m_to_viewer;
  jorm_test::split_pipe m_to_sharer;
  encoding_filter m_filter;
};

}  // namespace ends_test
