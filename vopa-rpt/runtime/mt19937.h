#pragma once

#include <cstdint>

namespace vopa {

// The 32-bit Mersenne Twister MT19937 as published by Matsumoto and
// Nishimura. Not synchronised; see base/random.h for the shared generator.
class mt19937 {
 public:
  static constexpr std::uint32_t default_seed = 5489;

  explicit mt19937(std::uint32_t seed = default_seed) { this->seed(seed); }

  void seed(std::uint32_t seed);
  // The next 32-bit output.
  std::uint32_t next();

 private:
  static constexpr int state_size = 624;
  void twist();

  std::uint32_t m_state[state_size];
  int m_index = state_size;
};

}  // namespace vopa
