#pragma once

#include <rfb/rfb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_listener.h"

// libvncserver's own ZRLE encoder as a peer: a server screen over a copy of
// a frame and one client record whose socket is a loopback TCP connection.
// `encode` runs the library's ZRLE rectangle writer and returns the bytes
// that reached the client's end: the 12-byte rectangle header, the 4-byte
// length and the zlib data. The library keeps one deflater per client, so
// successive rectangles continue one zlib stream.
namespace zrle_test {

class vnc_zrle_peer {
 public:
  // `pixels`: width x height pixels of 32 bits, red at bit 16, green at 8,
  // blue at 0, little-endian.
  vnc_zrle_peer(int width, int height, const std::uint32_t* pixels, int compress_level = 6)
      : m_pixels(pixels, pixels + static_cast<std::size_t>(width) * height) {
    rfbLogEnable(0);
    int argc = 1;
    char name[] = "zrle-peer";
    char* argv[] = {name, nullptr};
    m_screen = rfbGetScreen(&argc, argv, width, height, 8, 3, 4);
    if (m_screen == nullptr) throw std::runtime_error("rfbGetScreen failed");
    m_screen->frameBuffer = reinterpret_cast<char*>(m_pixels.data());
    rfbPixelFormat& format = m_screen->serverFormat;
    format.bitsPerPixel = 32;
    format.depth = 24;
    format.bigEndian = 0;
    format.trueColour = 1;
    format.redMax = format.greenMax = format.blueMax = 255;
    format.redShift = 16;
    format.greenShift = 8;
    format.blueShift = 0;

    connect_pair();
    m_reader = std::thread([this] { drain(); });
    m_client = rfbNewClient(m_screen, m_server_socket);
    if (m_client == nullptr) throw std::runtime_error("rfbNewClient failed");
    m_client->zlibCompressLevel = static_cast<std::uint32_t>(compress_level);
    // The rectangle header names the client's preferred encoding.
    m_client->preferredEncoding = rfbEncodingZRLE;
    // The client first receives the protocol version.
    wait_for(12);
    take(12);
  }

  ~vnc_zrle_peer() {
    if (m_client != nullptr) {
      rfbCloseClient(m_client);
      rfbClientConnectionGone(m_client);
    }
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stop = true;
    }
    ::shutdown(m_client_socket, SHUT_RDWR);
    if (m_reader.joinable()) m_reader.join();
    ::close(m_client_socket);
    m_screen->frameBuffer = nullptr;
    rfbScreenCleanup(m_screen);
  }

  vnc_zrle_peer(const vnc_zrle_peer&) = delete;
  vnc_zrle_peer& operator=(const vnc_zrle_peer&) = delete;

  // The frame the server encodes from; change it between rectangles.
  std::uint32_t* pixels() { return m_pixels.data(); }

  std::string encode(int x, int y, int w, int h) {
    if (!rfbSendRectEncodingZRLE(m_client, x, y, w, h) || !rfbSendUpdateBuf(m_client))
      throw std::runtime_error("libvncserver's ZRLE writer failed");
    wait_for(16);
    const std::string head = peek(16);
    const std::uint32_t length = (static_cast<std::uint32_t>(static_cast<unsigned char>(head[12])) << 24) |
                                 (static_cast<std::uint32_t>(static_cast<unsigned char>(head[13])) << 16) |
                                 (static_cast<std::uint32_t>(static_cast<unsigned char>(head[14])) << 8) |
                                 static_cast<std::uint32_t>(static_cast<unsigned char>(head[15]));
    wait_for(16 + length);
    return take(16 + length);
  }

 private:
  void connect_pair() {
    const qor_test::loopback_listener listener;
    m_client_socket = listener.connect();
    m_server_socket = listener.accept();
    if (m_server_socket < 0) throw std::runtime_error("loopback accept failed");
  }

  void drain() {
    char buffer[1 << 16];
    for (;;) {
      const ssize_t n = ::recv(m_client_socket, buffer, sizeof buffer, 0);
      std::lock_guard<std::mutex> lock(m_mutex);
      if (n <= 0 || m_stop) {
        m_closed = true;
        m_arrived.notify_all();
        return;
      }
      m_received.append(buffer, static_cast<std::size_t>(n));
      m_arrived.notify_all();
    }
  }

  void wait_for(std::size_t n) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_arrived.wait(lock, [&] { return m_received.size() >= n || m_closed; });
    if (m_received.size() < n) throw std::runtime_error("libvncserver's client socket closed early");
  }

  std::string peek(std::size_t n) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received.substr(0, n);
  }

  std::string take(std::size_t n) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string front = m_received.substr(0, n);
    m_received.erase(0, n);
    return front;
  }

  std::vector<std::uint32_t> m_pixels;
  rfbScreenInfoPtr m_screen = nullptr;
  rfbClientPtr m_client = nullptr;
  int m_server_socket = -1;
  int m_client_socket = -1;
  std::thread m_reader;
  std::mutex m_mutex;
  std::condition_variable m_arrived;
  std::string m_received;
  bool m_stop = false;
  bool m_closed = false;
};

}  // namespace zrle_test
