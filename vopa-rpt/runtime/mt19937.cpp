/*
 * Produces numbers in blocks of 624: twist renews the whole state in place, then next hands out
 * one tempered word per call. They share m_index, which seed sets to 624 so that the first next
 * twists before it reads.
 */
#include "runtime/mt19937.h"

namespace vopa {
namespace {
constexpr int shift_size = 397;
constexpr std::uint32_t matrix_a = 0x9908B0DFu;
constexpr std::uint32_t upper_mask = 0x80000000u;
constexpr std::uint32_t lower_mask = 0x7FFFFFFFu;
}  // namespace

void mt19937::seed(std::uint32_t seed) {
  m_state[0] = seed;
  for (int i = 1; i < state_size; ++i)
    m_state[i] = 1812433253u * (m_state[i - 1] ^ (m_state[i - 1] >> 30)) +
                 static_cast<std::uint32_t>(i);
  m_index = state_size;
}

void mt19937::twist() {
  for (int i = 0; i < state_size; ++i) {
    const std::uint32_t y =
        (m_state[i] & upper_mask) | (m_state[(i + 1) % state_size] & lower_mask);
    // From i = 227 on, (i + 397) % 624 wraps to words already renewed in this pass, so the order
    // matters.
    m_state[i] = m_state[(i + shift_size) % state_size] ^ (y >> 1) ^ ((y & 1u) ? matrix_a : 0u);
  }
  m_index = 0;
}

std::uint32_t mt19937::next() {
  if (m_index >= state_size) twist();
  std::uint32_t y = m_state[m_index++];
  y ^= y >> 11;
  y ^= (y << 7) & 0x9D2C5680u;
  y ^= (y << 15) & 0xEFC60000u;
  y ^= y >> 18;
  return y;
}

}  // namespace vopa
