#include "base/tr_callback.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(DefaultTranslator, GivesEveryTextUnchangedAndTheLanguageEn) {
  vopa::default_translator translator;
  vopa::tr_callback& tr = translator;
  const struct {
    const char* area;
    std::string source;
  } cases[] = {
      {"session", "Connection lost"},
      {"", ""},
      {"QApplication", "[output=html]Checking for update..."},
      {"session", std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tr.translate(c.area, c.source), c.source) << c.area;
  }
  EXPECT_EQ(tr.language(), "en");
}

}  // namespace
