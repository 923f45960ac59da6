/*
 * Checks the lookups that say, for a tag name, whether the tag and its children are accepted,
 * which text replaces it and which attributes it may carry. The answers come from a vocabulary
 * that init_translate fills, so the first tests call it and the last relies on start-up.
 */
#include "text/tag_vocabulary.h"

#include <gtest/gtest.h>

namespace {

struct tag_case {
  const char* tag;
  bool valid;
  bool children;
  const char* stripped;
};

TEST(TagVocabulary, AnswersForEveryTagOnceFilled) {
  vopa::init_translate();
  // A name outside the vocabulary, such as u or BR, is itself refused but its children are
  // accepted; s is the reverse.
  const tag_case cases[] = {
      {"s", true, false, ""},     {"b", true, true, ""},     {"i", true, true, ""},
      {"strong", true, true, ""}, {"em", true, true, ""},    {"br", true, false, " "},
      {"font", true, true, ""},   {"u", false, true, ""},    {"", false, true, ""},
      {"BR", false, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    EXPECT_EQ(vopa::valid_translate_tag(c.tag), c.valid);
    EXPECT_EQ(vopa::valid_translate_children(c.tag), c.children);
    EXPECT_EQ(vopa::strip_to_text(c.tag), c.stripped);
  }
}

TEST(TagVocabulary, OnlyFontTakesColor) {
  vopa::init_translate();
  EXPECT_TRUE(vopa::valid_translate_attr("font", "color"));
  EXPECT_FALSE(vopa::valid_translate_attr("font", "size"));
  EXPECT_FALSE(vopa::valid_translate_attr("b", "color"));
  EXPECT_FALSE(vopa::valid_translate_attr("span", "color"));
}

// The test program starts the runtime as the host, whose start-up fills the
// vocabulary: no caller has to remember init_translate.
TEST(TagVocabulary, FilledByTheRuntimeStartUp) {
  EXPECT_TRUE(vopa::valid_translate_tag("b"));
  EXPECT_TRUE(vopa::valid_translate_attr("font", "color"));
}

}  // namespace
