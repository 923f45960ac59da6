/*
 * Checks how numbered placeholders are filled from the arguments, and that the exception wrapper
 * puts its message through the same kind of substitution before setting the code and a colon in
 * front.
 */
#include "riro/format.h"

#include <gtest/gtest.h>

#include "base/exception.h"
#include "riro/exception_wrap.h"

namespace {

TEST(RiroFormat, ReplacesNumberedPlaceholders) {
  // 5 and z fill $1$ and $2$ by position, $$ gives one dollar sign without using up an argument,
  // and $3$ has no argument and becomes nothing.
  EXPECT_EQ((riro::format("x=$1$, y=$2$, $$, $3$") << 5 << "z").get(), "x=5, y=z, $, ");
  EXPECT_EQ(riro::format("cost $5").get(), "cost 5");
  EXPECT_EQ((riro::format("$2$$1$$2$") << "a" << "b").get(true), "bab");
  EXPECT_EQ((riro::format("[$x$]") << "ignored").get(), "[]");
  EXPECT_EQ(riro::format("no placeholders").get(), "no placeholders");
  EXPECT_EQ(riro::format("$").get(), "");
  EXPECT_EQ(riro::format("").get(), "");
}

TEST(RiroFormat, PushBackAddsTextAsItIs) {
  riro::format f("$1$|$2$");
  // The first argument is itself the text $1$. It comes out unchanged because inserted text is not
  // scanned for placeholders again.
  f.push_back("$1$").push_back(" ");
  EXPECT_EQ(f.get(), "$1$| ");
}

std::string thrown_text(void (*thrower)()) {
  try {
    thrower();
  } catch (const vopa::exception& e) {
    return e.what();
  }
  return "no exception";
}

TEST(RiroExceptionWrap, ThrowsCodeColonMessage) {
  EXPECT_EQ(thrown_text([] {
              riro::exception_wrap(__FILE__, __LINE__, "decode").thr("/riro/base64/decode",
                                                                     "Decode error");
            }),
            "/riro/base64/decode:Decode error");
  EXPECT_EQ(thrown_text([] {
              riro::exception_wrap(__FILE__, __LINE__, "f").thr("/riro/x", "100$$ sure");
            }),
            "/riro/x:100$ sure");
  EXPECT_EQ(thrown_text([] {
              riro::exception_wrap(__FILE__, __LINE__, "f").thr("/riro/http", "bad [$1$]", 404);
            }),
            "/riro/http:bad [404]");
}

}  // namespace
