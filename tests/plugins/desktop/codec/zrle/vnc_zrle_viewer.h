#pragma once

#include <rfb/rfbclient.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/loopback_listener.h"

// libvncclient as the viewer of our ZRLE rectangles: a minimal server on a
// loopback socket takes it through the RFB 3.8 handshake (no security) with
// a framebuffer in the default pixel format, notes the pixel format the
// viewer asks for, and then hands it framebuffer updates of one ZRLE
// rectangle, which the library decodes into its own framebuffer.
namespace zrle_test {

inline void quiet_vnc_log(const char*, ...) {}

class vnc_zrle_viewer {
 public:
  vnc_zrle_viewer(int width, int height) : m_width(width), m_height(height) {
    rfbClientLog = rfbClientErr = quiet_vnc_log;
    const qor_test::loopback_listener listener;

    bool served = false;
    std::thread server([&] {
      m_socket = listener.accept();
      served = m_socket >= 0 && handshake();
    });
    m_client = rfbGetClient(8, 3, 4);
    std::free(m_client->serverHost);  // its default, replaced; rfbClientCleanup frees ours
    m_client->serverHost = strdup("127.0.0.1");
    m_client->serverPort = listener.port();
    m_client->appData.encodingsString = "zrle";
    int argc = 1;
    char name[] = "zrle-viewer";
    char* argv[] = {name, nullptr};
    const bool started = rfbInitClient(m_client, &argc, argv);
    server.join();
    if (!started) {
      m_client = nullptr;  // rfbInitClient freed it
      throw std::runtime_error("libvncclient did not start");
    }
    if (!served) throw std::runtime_error("handshake with libvncclient failed");
  }

  ~vnc_zrle_viewer() {
    if (m_client != nullptr) {
      std::free(m_client->frameBuffer);
      rfbClientCleanup(m_client);
    }
    if (m_socket >= 0) ::close(m_socket);
  }

  vnc_zrle_viewer(const vnc_zrle_viewer&) = delete;
  vnc_zrle_viewer& operator=(const vnc_zrle_viewer&) = delete;

  // The 16-byte pixel format record of the viewer's SetPixelFormat.
  const std::string& pixel_format_record() const { return m_format; }

  // Sends one update of one rectangle with encoding 16 and the payload (the
  // 4-byte length and the block) and lets the library handle it.
  bool show(int x, int y, int w, int h, const std::string& payload) {
    std::string update{0, 0, 0, 1};
    for (int v : {x, y, w, h}) update += {static_cast<char>(v >> 8), static_cast<char>(v)};
    update += std::string{0, 0, 0, 16} + payload;
    std::thread writer([&] { write_all(update); });
    const bool handled = HandleRFBServerMessage(m_client);
    writer.join();
    return handled;
  }

  // The viewer's pixel at (x, y) as 0xRRGGBB, read with its own format.
  std::uint32_t rgb(int x, int y) const {
    const rfbPixelFormat& f = m_client->format;
    std::uint32_t v;
    std::memcpy(&v, m_client->frameBuffer + (static_cast<std::size_t>(y) * m_client->width + x) * 4, 4);
    const auto channel = [&](int shift, int max) { return ((v >> shift) & max) * 255 / max; };
    return (channel(f.redShift, f.redMax) << 16) | (channel(f.greenShift, f.greenMax) << 8) |
           channel(f.blueShift, f.blueMax);
  }

 private:
  bool read_exact(void* data, std::size_t n) {
    auto* p = static_cast<char*>(data);
    while (n > 0) {
      const ssize_t got = ::recv(m_socket, p, n, 0);
      if (got <= 0) return false;
      p += got;
      n -= static_cast<std::size_t>(got);
    }
    return true;
  }

  bool write_all(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t sent = ::send(m_socket, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (sent <= 0) return false;
      done += static_cast<std::size_t>(sent);
    }
    return true;
  }

  // Version, security type 1, the result, ClientInit and ServerInit, then
  // the viewer's messages up to its first update request.
  bool handshake() {
    char version[12], choice, shared;
    if (!write_all("RFB 003.008\n") || !read_exact(version, 12) || !write_all(std::string{1, 1}) ||
        !read_exact(&choice, 1) || !write_all(std::string(4, '\0')) || !read_exact(&shared, 1))
      return false;
    std::string init{static_cast<char>(m_width >> 8), static_cast<char>(m_width), static_cast<char>(m_height >> 8),
                     static_cast<char>(m_height)};
    init += std::string{32, 24, 0, 1, 0, static_cast<char>(255), 0, static_cast<char>(255), 0,
                        static_cast<char>(255), 16, 8, 0, 0, 0, 0};
    init += std::string{0, 0, 0, 4} + "zrle";
    if (!write_all(init)) return false;
    for (;;) {
      unsigned char type;
      if (!read_exact(&type, 1)) return false;
      if (type == 0) {  // SetPixelFormat
        char body[19];
        if (!read_exact(body, sizeof body)) return false;
        m_format.assign(body + 3, 16);
      } else if (type == 2) {  // SetEncodings
        unsigned char head[3];
        if (!read_exact(head, 3)) return false;
        std::string encodings(static_cast<std::size_t>((head[1] << 8) | head[2]) * 4, '\0');
        if (!read_exact(encodings.data(), encodings.size())) return false;
      } else if (type == 3) {  // FramebufferUpdateRequest
        char body[9];
        return read_exact(body, sizeof body) && m_format.size() == 16;
      } else {
        return false;
      }
    }
  }

  int m_width, m_height;
  int m_socket = -1;
  rfbClient* m_client = nullptr;
  std::string m_format;
};

}  // namespace zrle_test
