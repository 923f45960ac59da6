#pragma once

#include <rfb/rfb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <thread>

#include "support/loopback_listener.h"

// libvncserver's rectangle encoders as a baseline peer: a server screen over
// the caller's 32-bit frame (red at bit 16, little-endian) and one client
// record whose socket is a loopback TCP connection, drained and discarded by
// a thread of its own. `send` runs the library's writer for one rectangle
// and pushes its output to the socket; the result is the bytes it sent. The
// client keeps its zlib streams from rectangle to rectangle, as a connection
// does.
namespace bench_peer {

class vnc_encoder_peer {
 public:
  enum class encoder { zrle, tight };

  // ZRLE at zlib level 6; Tight at compression level 1 with JPEG at
  // quality 60 and 4:2:0 subsampling.
  vnc_encoder_peer(int width, int height, std::uint32_t* pixels, encoder kind) : m_kind(kind) {
    rfbLogEnable(0);
    int argc = 1;
    char name[] = "encoder-peer";
    char* argv[] = {name, nullptr};
    m_screen = rfbGetScreen(&argc, argv, width, height, 8, 3, 4);
    if (m_screen == nullptr) throw std::runtime_error("rfbGetScreen failed");
    m_screen->frameBuffer = reinterpret_cast<char*>(pixels);
    rfbPixelFormat& format = m_screen->serverFormat;
    format.bitsPerPixel = 32;
    format.depth = 24;
    format.bigEndian = 0;
    format.trueColour = 1;
    format.redMax = format.greenMax = format.blueMax = 255;
    format.redShift = 16;
    format.greenShift = 8;
    format.blueShift = 0;

    const qor_test::loopback_listener listener;
    m_client_socket = listener.connect();
    m_server_socket = listener.accept();
    if (m_server_socket < 0) throw std::runtime_error("loopback accept failed");
    m_reader = std::thread([this] { drain(); });
    m_client = rfbNewClient(m_screen, m_server_socket);
    if (m_client == nullptr) throw std::runtime_error("rfbNewClient failed");
    if (kind == encoder::zrle) {
      m_client->zlibCompressLevel = 6;
      m_client->preferredEncoding = rfbEncodingZRLE;
    } else {
      m_client->preferredEncoding = rfbEncodingTight;
      m_client->tightEncoding = rfbEncodingTight;
      m_client->tightCompressLevel = 1;
      m_client->tightQualityLevel = 6;
      m_client->turboQualityLevel = 60;
      m_client->turboSubsampLevel = 2;  // TJSAMP_420
    }
  }

  ~vnc_encoder_peer() {
    if (m_client != nullptr) {
      rfbCloseClient(m_client);
      rfbClientConnectionGone(m_client);
    }
    ::shutdown(m_client_socket, SHUT_RDWR);
    if (m_reader.joinable()) m_reader.join();
    ::close(m_client_socket);
    m_screen->frameBuffer = nullptr;
    rfbScreenCleanup(m_screen);
  }

  vnc_encoder_peer(const vnc_encoder_peer&) = delete;
  vnc_encoder_peer& operator=(const vnc_encoder_peer&) = delete;

  long send(int x, int y, int w, int h) {
    const long before = rfbStatGetSentBytes(m_client);
    const rfbBool ok = m_kind == encoder::zrle ? rfbSendRectEncodingZRLE(m_client, x, y, w, h)
                                               : rfbSendRectEncodingTight(m_client, x, y, w, h);
    if (!ok || !rfbSendUpdateBuf(m_client)) throw std::runtime_error("libvncserver's writer failed");
    return rfbStatGetSentBytes(m_client) - before;
  }

 private:
  void drain() {
    char buffer[1 << 16];
    while (::recv(m_client_socket, buffer, sizeof buffer, 0) > 0) {
    }
  }

  encoder m_kind;
  rfbScreenInfoPtr m_screen = nullptr;
  rfbClientPtr m_client = nullptr;
  int m_server_socket = -1;
  int m_client_socket = -1;
  std::thread m_reader;
};

}  // namespace bench_peer
