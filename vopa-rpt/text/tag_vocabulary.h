#pragma once

#include <string>

// The markup vocabulary of translatable source texts: which tags a source
// string may use, which attributes each tag may carry, which tags take no
// content, and what a tag leaves behind in the simplified (plain-text) form.
// Filled once at runtime start-up; queries before that find no tags.
namespace vopa {

void init_translate();

bool valid_translate_tag(const std::string& tag);
bool valid_translate_attr(const std::string& tag, const std::string& attribute);
// False for tags that never have content ("s", "br"); true for all others,
// including tags outside the vocabulary.
bool valid_translate_children(const std::string& tag);
// " " for "br", "" for every other tag.
std::string strip_to_text(const std::string& tag);

}  // namespace vopa
