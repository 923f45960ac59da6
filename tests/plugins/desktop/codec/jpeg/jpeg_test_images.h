#pragma once

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include <turbojpeg.h>

#include "frame_corpus.h"

// JPEG images made and read by libjpeg-turbo's TurboJPEG interface, the
// independent peer of the JPEG tests.
namespace jorm_test {

// A w x h image of the mixed corpus frame compressed by tjCompress2 at
// quality, 4:2:0, baseline or progressive.
inline std::vector<std::uint8_t> peer_jpeg(int w, int h, int quality, bool progressive,
                                           frame_kind kind = frame_kind::mixed) {
  frame f = make_frame(kind, w, h);
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const int flags = progressive ? TJFLAG_PROGRESSIVE : 0;
  const int rc = tjCompress2(tj, f.pixels.data(), w, f.stride(), h, TJPF_BGRX, &out, &size,
                             TJSAMP_420, quality, flags);
  std::vector<std::uint8_t> image;
  if (rc == 0) image.assign(out, out + size);
  tjFree(out);
  tjDestroy(tj);
  if (rc != 0) throw std::runtime_error("tjCompress2 failed");
  return image;
}

// The image decoded by tjDecompress2 into 32-bit BGRX pixels; empty when
// the peer refuses it or its size is not w x h.
inline std::vector<std::uint8_t> peer_decode(const std::vector<std::uint8_t>& image, int w, int h) {
  tjhandle tj = tjInitDecompress();
  int width = 0, height = 0, sampling = 0, space = 0;
  std::vector<std::uint8_t> pixels;
  if (tjDecompressHeader3(tj, image.data(), image.size(), &width, &height, &sampling, &space) ==
          0 &&
      width == w && height == h) {
    pixels.assign(std::size_t(w) * h * 4, 0);
    if (tjDecompress2(tj, image.data(), image.size(), pixels.data(), w, w * 4, h, TJPF_BGRX, 0) !=
        0)
      pixels.clear();
  }
  if (pixels.empty()) std::fprintf(stderr, "peer: %s\n", tjGetErrorStr2(tj));
  tjDestroy(tj);
  return pixels;
}

}  // namespace jorm_test
