#include "base/mini_char.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::string collect(mini_char<4>& collector, const std::string& text) {
  for (const char c : text) collector.append(c);
  return collector;
}

TEST(MiniChar, KeepsTextWhetherItFitsOrNot) {
  for (const std::string& text : std::vector<std::string>{"", "abc", "abcd", "abcde", std::string(100, 'x')}) {
    mini_char<4> collector;
    EXPECT_EQ(collect(collector, text), text);
  }
}

TEST(MiniChar, ClearStartsOverAfterOutgrowingTheBuffer) {
  mini_char<4> collector;
  collect(collector, "longer than four");
  collector.clear();
  EXPECT_EQ(std::string(collector), "");
  EXPECT_EQ(collect(collector, "ab"), "ab");
  EXPECT_EQ(collect(collector, "cdef"), "abcdef");
}

}  // namespace
