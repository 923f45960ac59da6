#pragma once

#include <rfb/rfbclient.h>

#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// libvncclient, the reference RFB viewer, connected to a loopback TCP port:
// it runs the handshake in the constructor (rfbInitClient: version, security
// None, ServerInit, its pixel format and encodings, the first request) and
// then handles server messages, asking for the next update after each one,
// until a test's condition holds. Its framebuffer reads back as 0xRRGGBB.
namespace ends_test {

// libvncclient's log lines, kept for failure messages instead of printed.
inline std::mutex& vnc_log_mutex() {
  static std::mutex mutex;
  return mutex;
}
inline std::string& vnc_log_text() {
  static std::string text;
  return text;
}
inline void keep_vnc_log(const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  const std::lock_guard<std::mutex> lock(vnc_log_mutex());
  vnc_log_text() += line;
}

class vnc_viewer {
 public:
  struct settings {
    // libvncclient's encodings string (its names: "zrle", "raw", "copyrect",
    // "tight", "hextile" ...).
    const char* encodings = "zrle";
    // Lists DesktopSize and follows size changes.
    bool desktop_size = true;
    // rfbGetClient's pixel format: 8, 3, 4 is 32 bits a pixel, red at bit 0.
    int bits_per_sample = 8, samples_per_pixel = 3, bytes_per_pixel = 4;
    // Asks for red at bit 16 and blue at bit 0 instead (the format of the
    // recorded sessions).
    bool red_high = false;
  };

  explicit vnc_viewer(std::uint16_t port, settings wanted) {
    rfbClientLog = rfbClientErr = keep_vnc_log;
    m_client = rfbGetClient(wanted.bits_per_sample, wanted.samples_per_pixel, wanted.bytes_per_pixel);
    if (wanted.red_high) std::swap(m_client->format.redShift, m_client->format.blueShift);
    std::free(m_client->serverHost);  // its default, replaced; rfbClientCleanup frees ours
    m_client->serverHost = strdup("127.0.0.1");
    m_client->serverPort = port;
    m_client->appData.encodingsString = wanted.encodings;
    m_client->appData.useRemoteCursor = FALSE;
    m_client->canHandleNewFBSize = wanted.desktop_size ? TRUE : FALSE;
    // A peer that stops answering fails the test instead of hanging it.
    m_client->connectTimeout = 20;
    m_client->readTimeout = 20;
    m_client->FinishedFrameBufferUpdate = [](rfbClient* client) {
      ++static_cast<vnc_viewer*>(rfbClientGetClientData(client, &tag))->m_updates;
    };
    rfbClientSetClientData(m_client, &tag, this);
    int argc = 1;
    char name[] = "ends-viewer";
    char* argv[] = {name, nullptr};
    if (!rfbInitClient(m_client, &argc, argv)) {
      m_client = nullptr;  // rfbInitClient freed it
      throw std::runtime_error("libvncclient did not start: " + log());
    }
  }
  explicit vnc_viewer(std::uint16_t port) : vnc_viewer(port, settings{}) {}

  ~vnc_viewer() {
    if (m_client != nullptr) {
      std::free(m_client->frameBuffer);
      m_client->frameBuffer = nullptr;
      rfbClientCleanup(m_client);
    }
  }

  vnc_viewer(const vnc_viewer&) = delete;
  vnc_viewer& operator=(const vnc_viewer&) = delete;

  // Handles server messages until done() holds or the limit passes; true
  // when done() held. A connection that fails or ends stops the loop too
  // (ended() tells).
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (m_ended || std::chrono::steady_clock::now() >= end) return done();
      // Bytes that libvncclient read ahead wait in its buffer, not in the
      // socket.
      const int ready = m_client->buffered > 0 ? 1 : WaitForMessage(m_client, 50000);
      if (ready < 0 || (ready > 0 && !HandleRFBServerMessage(m_client))) m_ended = true;
    }
    return true;
  }

  bool ended() const { return m_ended; }
  // Updates handled to their end.
  int updates() const { return m_updates; }
  int width() const { return m_client->width; }
  int height() const { return m_client->height; }
  const char* desktop_name() const { return m_client->desktopName; }
  // The version libvncclient agreed to.
  int major() const { return m_client->major; }
  int minor() const { return m_client->minor; }
  rfbClient* client() { return m_client; }

  // The pixel at (x, y) as 0xRRGGBB, read with the viewer's pixel format
  // (each channel scaled to 8 bits).
  std::uint32_t rgb(int x, int y) const {
    const rfbPixelFormat& f = m_client->format;
    const int bytes = f.bitsPerPixel / 8;
    std::uint32_t v = 0;
    std::memcpy(&v, m_client->frameBuffer + (static_cast<std::size_t>(y) * m_client->width + x) * bytes,
                static_cast<std::size_t>(bytes));
    const auto channel = [&](int shift, int max) { return ((v >> shift) & max) * 255 / max; };
    return (channel(f.redShift, f.redMax) << 16) | (channel(f.greenShift, f.greenMax) << 8) |
           channel(f.blueShift, f.blueMax);
  }

  // The whole framebuffer as 0xRRGGBB, row by row.
  std::vector<std::uint32_t> picture() const {
    std::vector<std::uint32_t> pixels;
    pixels.reserve(static_cast<std::size_t>(width()) * height());
    for (int y = 0; y < height(); ++y)
      for (int x = 0; x < width(); ++x) pixels.push_back(rgb(x, y));
    return pixels;
  }

  static std::string log() {
    const std::lock_guard<std::mutex> lock(vnc_log_mutex());
    return vnc_log_text();
  }

 private:
  static inline int tag = 0;  // the client-data key of this helper

  rfbClient* m_client = nullptr;
  int m_updates = 0;
  bool m_ended = false;
};

}  // namespace ends_test
