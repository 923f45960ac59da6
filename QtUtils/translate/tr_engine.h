#pragma once

#include <map>
#include <string>

namespace vopa {

// Every translated text of the program, with the languages it offers and the
// site's substitutions. A plain, copyable value: it is filled once (from a
// translations packet, then the substitutes file) and only read afterwards,
// so holders keep copies of their own.
//
// All strings are UTF-8 byte strings and every map orders its keys by plain
// byte comparison. Everything but the substitutes comes from a translations
// packet, a file or a download from the relay, and is kept exactly as it
// arrived: no text is trusted to be well-formed or harmless markup, and
// whoever renders one escapes it there.
struct tr_engine {
  // An alias record: three strings, in the order a packet carries them. Kept
  // and copied with the engine; nothing looks inside.
  struct alias_map {
    std::string first;
    std::string second;
    std::string third;

    bool operator==(const alias_map&) const = default;
  };

  // Language code -> text; the code "" holds the text for every language.
  using language_texts = std::map<std::string, std::string>;
  // Source text -> its texts.
  using source_texts = std::map<std::string, language_texts>;
  // Context -> its sources.
  using context_texts = std::map<std::string, source_texts>;
  // Output kind ("gui", "html", ...) -> its contexts.
  using translation_map = std::map<std::string, context_texts>;
  using alias_table = std::map<std::string, alias_map>;
  // Attribute name ("NAME", "NATIVE", "PRIORITY", ...) -> value.
  using language_attributes = std::map<std::string, std::string>;
  // Language code -> its attributes.
  using language_map = std::map<std::string, language_attributes>;
  // From-text -> to-text.
  using substitute_map = std::map<std::string, std::string>;

  // Edition marker of the loaded packet, sent back when asking for newer
  // translations.
  std::string seq;
  translation_map translations;
  alias_table aliases;
  language_map languages;
  substitute_map substitutes;

  bool operator==(const tr_engine&) const = default;
};

}  // namespace vopa
