/*
 * Checks the mt19937 engine against known output and the standard library's engine, then the
 * numbers from rand and get_random_bytes. x_rand is a shared hook that replaces the source for
 * both functions, so the case that sets it puts it back to null before its checks, and later cases
 * don't see it.
 */
#include "runtime/random.h"

#include <gtest/gtest.h>

#include <random>

#include "runtime/mt19937.h"
#include "runtime/runtime_hooks.h"
#include "text/random_bytes.h"

namespace {

TEST(Mt19937, DefaultSeedGivesTheReferenceFirstOutput) {
  vopa::mt19937 engine;
  EXPECT_EQ(engine.next(), 3499211612u);
}

TEST(Mt19937, FollowsTheStandardLibraryEngineAcrossSeveralTwists) {
  for (const std::uint32_t seed : {5489u, 0u, 1u, 0xFFFFFFFFu, 20240611u}) {
    vopa::mt19937 engine(seed);
    std::mt19937 reference(seed);
    // The engine's state is 624 words, so 2000 draws use it up three times over.
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(engine.next(), reference()) << "seed " << seed << " draw " << i;
  }
}

TEST(Mt19937, ReseedingStartsTheSequenceOver) {
  vopa::mt19937 engine(7);
  const std::uint32_t first = engine.next();
  engine.next();
  engine.seed(7);
  EXPECT_EQ(engine.next(), first);
}

TEST(Rand, ResultsAreNonNegative31BitNumbers) {
  vopa::init_rand();
  bool top_bit_seen = false;
  for (int i = 0; i < 10000; ++i) {
    const int r = vopa::rand();
    ASSERT_GE(r, 0);
    // 0x40000000 is bit 30, the highest one a non-negative 32-bit int can have.
    top_bit_seen |= (r & 0x40000000) != 0;
  }
  EXPECT_TRUE(top_bit_seen) << "the shift must drop the lowest bit, not the top one";
}

int fixed_rand() { return 0x1234; }

TEST(Rand, ABoundModuleReturnsTheHostsNumbers) {
  vopa::x_rand = fixed_rand;
  const int r = vopa::rand();
  const std::string bytes = riro::get_random_bytes(2);
  vopa::x_rand = nullptr;
  EXPECT_EQ(r, 0x1234);
  // Each byte is the low eight bits of the host's number: 0x1234 gives 0x34.
  EXPECT_EQ(bytes, "\x34\x34");
}

TEST(Rand, RandomBytesHaveTheAskedLength) {
  EXPECT_EQ(riro::get_random_bytes(0), "");
  EXPECT_EQ(riro::get_random_bytes(-3), "");
  EXPECT_EQ(riro::get_random_bytes(33).size(), 33u);
}

}  // namespace
