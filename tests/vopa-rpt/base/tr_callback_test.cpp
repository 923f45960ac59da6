#include "base/tr_callback.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(DefaultTranslator, GivesEveryTextUnchangedAndTheLanguageEnInPlaceOfWhatTheResultHeld) {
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
    std::string result = "left over";
    tr.translate(result, c.area, c.source);
    EXPECT_EQ(result, c.source) << c.area;
  }
  std::string language = "de";
  tr.language(language);
  EXPECT_EQ(language, "en");
}

}  // namespace
