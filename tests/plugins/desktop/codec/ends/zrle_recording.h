#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zrle/vnc_zrle_peer.h"
#include "zrle/zrle_frames.h"

// A server's half of a whole session in the plain form, recorded once and
// fed to viewers: version 3.8, the security list [None], SecurityResult 0,
// ServerInit of the frames' size in the 32-bit format (red at bit 16, green
// at 8, blue at 0, depth 24, little-endian) and then one FramebufferUpdate
// per frame, each a single ZRLE rectangle of the whole frame written by
// libvncserver's ZRLE encoder, whose one zlib stream runs through the
// session. A viewer that asks for that pixel format draws every frame
// exactly.
namespace ends_test {

inline void put_u16(std::string& out, unsigned v) {
  out += static_cast<char>((v >> 8) & 0xFF);
  out += static_cast<char>(v & 0xFF);
}

inline void put_u32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

// The 16-byte pixel format record of 32 bits a pixel, depth 24, red at 16.
inline std::string rgb888_format_record() {
  std::string record{32, 24, 0, 1};
  for (int i = 0; i < 3; ++i) put_u16(record, 255);
  record += std::string{16, 8, 0, 0, 0, 0};
  return record;
}

// The bytes from the server's version to the end of ServerInit.
inline std::string plain_server_handshake(int width, int height, const std::string& name) {
  std::string out = "RFB 003.008\n";
  out += std::string{1, 1};    // one security type: None
  put_u32(out, 0);             // SecurityResult OK
  put_u16(out, static_cast<unsigned>(width));
  put_u16(out, static_cast<unsigned>(height));
  out += rgb888_format_record();
  put_u32(out, static_cast<std::uint32_t>(name.size()));
  return out + name;
}

struct zrle_recording {
  std::string bytes;
  int updates = 0;
  std::size_t handshake_size = 0;  // where the first update starts
};

// All frames share one size.
inline zrle_recording record_zrle_session(const std::vector<const zrle_test::frame*>& frames,
                                          const std::string& name = "recorded") {
  const int width = frames.front()->width, height = frames.front()->height;
  zrle_recording recording;
  recording.bytes = plain_server_handshake(width, height, name);
  recording.handshake_size = recording.bytes.size();
  zrle_test::vnc_zrle_peer peer(width, height, frames.front()->pixels.data());
  for (const zrle_test::frame* f : frames) {
    std::copy(f->pixels.begin(), f->pixels.end(), peer.pixels());
    recording.bytes += std::string{0, 0};  // FramebufferUpdate, padding
    put_u16(recording.bytes, 1);
    recording.bytes += peer.encode(0, 0, width, height);
    ++recording.updates;
  }
  return recording;
}

}  // namespace ends_test
