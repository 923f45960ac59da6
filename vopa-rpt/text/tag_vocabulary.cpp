/*
 * Answers questions about translation markup from one shared set of tables, which init_translate
 * fills and the queries only read. No lock guards them, so filling must be over before other
 * threads query.
 */
#include "text/tag_vocabulary.h"

#include <map>
#include <set>

namespace vopa {
namespace {

struct tag_tables {
  std::set<std::string> tags;
  std::map<std::string, std::set<std::string>> attributes;
  std::set<std::string> childless;
  std::map<std::string, std::string> stripped_text;
};

tag_tables& tables() {
  // Built on first use, so it does not depend on the construction order of static objects
  // elsewhere.
  static tag_tables t;
  return t;
}

}  // namespace

void init_translate() {
  tag_tables& t = tables();
  t.tags = {"s", "b", "i", "strong", "em", "br", "font"};
  t.attributes = {{"font", {"color"}}};
  t.childless = {"s", "br"};
  t.stripped_text = {{"br", " "}};
}

bool valid_translate_tag(const std::string& tag) {
  return tables().tags.count(tag) != 0;
}

bool valid_translate_attr(const std::string& tag, const std::string& attribute) {
  const auto& attributes = tables().attributes;
  auto it = attributes.find(tag);
  // A tag without an entry of its own, such as "b", accepts no attributes.
  return it != attributes.end() && it->second.count(attribute) != 0;
}

bool valid_translate_children(const std::string& tag) {
  return tables().childless.count(tag) == 0;
}

std::string strip_to_text(const std::string& tag) {
  const auto& text = tables().stripped_text;
  auto it = text.find(tag);
  return it == text.end() ? std::string() : it->second;
}

}  // namespace vopa
