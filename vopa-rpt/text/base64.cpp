/*
 * Encodes bytes as Base64 into a netbuf and decodes Base64 text in place. Both encoders work out
 * the exact output size, reserve it in one piece at the back of the buffer and let a writer fill
 * it. The writer checks no bounds, so the reserved size and the characters written must agree. The
 * decoder inverts the alphabet into a lookup table and overwrites the text from its front.
 */
#include "text/base64.h"

#include <climits>
#include <cstdint>

#include "base/exception.h"
#include "riro/exception_wrap.h"

namespace riro {
namespace {

// Writes Base64 into memory reserved in advance, taking the input in pieces
// of any size.
class base64_writer {
 public:
  base64_writer(char* out, const char* alphabet) : m_out(out), m_alphabet(alphabet) {}

  void feed(const unsigned char* p, int n) {
    // Completes a group left over from the previous piece, so piece boundaries leave no trace in
    // the output: pieces of 2 and 4 bytes give the same 8 characters as one piece of 6.
    while (m_carried != 0 && n > 0) {
      m_carry[m_carried++] = *p++;
      --n;
      if (m_carried == 3) {
        write_group(m_carry);
        m_carried = 0;
      }
    }
    for (; n >= 3; p += 3, n -= 3) write_group(p);
    while (n-- > 0) m_carry[m_carried++] = *p++;
  }

  // Writes the last one or two bytes with their padding.
  void finish() {
    // One carried byte gives two digits and two pads, two bytes give three digits and one pad. The
    // byte 0x4D alone gives digits 19 and 16.
    if (m_carried == 0) return;
    const unsigned b0 = m_carry[0];
    const unsigned b1 = m_carried == 2 ? m_carry[1] : 0;
    *m_out++ = m_alphabet[b0 >> 2];
    *m_out++ = m_alphabet[((b0 & 0x03) << 4) | (b1 >> 4)];
    *m_out++ = m_carried == 2 ? m_alphabet[(b1 & 0x0f) << 2] : m_alphabet[64];
    *m_out++ = m_alphabet[64];
    m_carried = 0;
  }

 private:
  void write_group(const unsigned char* g) {
    *m_out++ = m_alphabet[g[0] >> 2];
    *m_out++ = m_alphabet[((g[0] & 0x03) << 4) | (g[1] >> 4)];
    *m_out++ = m_alphabet[((g[1] & 0x0f) << 2) | (g[2] >> 6)];
    *m_out++ = m_alphabet[g[2] & 0x3f];
  }

  char* m_out;
  const char* m_alphabet;
  unsigned char m_carry[3] = {};
  int m_carried = 0;
};

// The exact encoded size of `length` bytes.
int encoded_size(long long length) {
  // Rounds up to whole groups in long long, so an int length cannot overflow before the check; 4
  // bytes give (4 + 2) / 3 * 4 = 8.
  const long long size = (length + 2) / 3 * 4;
  if (size > INT_MAX) throw vopa::exception::function("encode_base64");
  return static_cast<int>(size);
}

[[noreturn]] void decode_error() {
  exception_wrap(__FILE__, __LINE__, "decode_base64").thr("/riro/base64/decode", "Decode error");
}

}  // namespace

vopa::netbuf encode_base64(const char* bytes, int length, const char* alphabet) {
  vopa::netbuf out;
  if (length <= 0) return out;
  base64_writer writer(out.allocate_back(encoded_size(length)), alphabet);
  writer.feed(reinterpret_cast<const unsigned char*>(bytes), length);
  writer.finish();
  return out;
}

vopa::netbuf encode_base64(const vopa::netbuf& bytes, const char* alphabet) {
  vopa::netbuf out;
  if (bytes.empty()) return out;
  base64_writer writer(out.allocate_back(encoded_size(bytes.size())), alphabet);
  // The writer carries incomplete groups from one piece to the next, so the pieces need not be
  // joined first.
  for (vopa::netbuf::iterator it(bytes); it.valid(); it.next()) {
    const char* p = nullptr;
    int n = 0;
    it.get(p, n);
    writer.feed(reinterpret_cast<const unsigned char*>(p), n);
  }
  writer.finish();
  return out;
}

void decode_base64(std::string& text, const char* alphabet) {
  std::int8_t value[256];
  for (std::int8_t& v : value) v = -1;
  // The pad gets no entry of its own here, so digit() rejects it in the first two places of a
  // group.
  for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  const char pad = alphabet[64];

  auto digit = [&](char c) {
    const int v = value[static_cast<unsigned char>(c)];
    if (v < 0) decode_error();
    return static_cast<unsigned>(v);
  };

  std::size_t in = 0;
  std::size_t out = 0;
  bool padded = false;
  // At most three bytes are written for four read, so the output never overtakes unread input.
  while (text.size() - in >= 4) {
    if (padded) decode_error();  // a padded group must be the last one
    const char c2 = text[in + 2];
    const char c3 = text[in + 3];
    const unsigned v0 = digit(text[in]);
    const unsigned v1 = digit(text[in + 1]);
    text[out++] = static_cast<char>((v0 << 2) | (v1 >> 4));
    if (c3 == pad) {
      padded = true;
      if (c2 != pad) text[out++] = static_cast<char>(((v1 & 0x0f) << 4) | (digit(c2) >> 2));
    } else {
      if (c2 == pad) decode_error();
      const unsigned v2 = digit(c2);
      const unsigned v3 = digit(c3);
      text[out++] = static_cast<char>(((v1 & 0x0f) << 4) | (v2 >> 2));
      text[out++] = static_cast<char>(((v2 & 0x03) << 6) | v3);
    }
    in += 4;
  }
  text.resize(out);
}

}  // namespace riro
