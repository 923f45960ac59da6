/*
 * Checks the random byte sources for length and for signs of missing randomness. Content cannot be
 * predicted, so the tests compare independent draws or look for stretches left at zero.
 */
#include "crypto/random_bytes.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

TEST(RandomBytesTest, AppendsRequestedCount) {
  riro::init_crypto();
  std::string out = "kept";
  riro::crypto_random_bytes(out, 32, false);
  ASSERT_EQ(out.size(), 36u);
  EXPECT_EQ(out.substr(0, 4), "kept");
  // Zero and negative counts must append nothing, so the size stays at 4 + 32 = 36.
  riro::crypto_random_bytes(out, 0, false);
  riro::crypto_random_bytes(out, -5, false);
  EXPECT_EQ(out.size(), 36u);

  std::string again;
  riro::crypto_random_bytes(again, 32, false);
  EXPECT_NE(again, out.substr(4));
}

TEST(RandomBytesTest, CallbackFillsRequestsLargerThanOneDraw) {
  // Starting from zeros makes skipped bytes visible. The loop checks 24 whole stretches, the first
  // 98304 bytes.
  std::vector<unsigned char> big(100000, 0);
  ASSERT_EQ(riro::rnd_f_v(nullptr, big.data(), big.size()), 0);
  // Any 4 KiB stretch of zeros would mean part of the request was skipped.
  for (size_t start = 0; start + 4096 <= big.size(); start += 4096) {
    bool all_zero = true;
    for (size_t i = start; i < start + 4096; ++i) all_zero = all_zero && big[i] == 0;
    EXPECT_FALSE(all_zero) << "at " << start;
  }
}

TEST(RandomBytesTest, SeveralThreadsDrawSafely) {
  // Sized before the threads start, so the references they hold stay valid; each thread appends
  // 3200 bytes to its own string.
  std::vector<std::string> drawn(8);
  std::vector<std::thread> threads;
  for (std::string& out : drawn) {
    threads.emplace_back([&out] {
      for (int i = 0; i < 200; ++i) riro::crypto_random_bytes(out, 16, false);
    });
  }
  for (std::thread& t : threads) t.join();
  for (size_t i = 1; i < drawn.size(); ++i) EXPECT_NE(drawn[i], drawn[0]);
}

TEST(ChallengeTest, HasRequestedLength) {
  EXPECT_EQ(vopa::get_challenge(32).size(), 32u);
  EXPECT_TRUE(vopa::get_challenge(0).empty());
}

}  // namespace
