// What the shell's two update-run clients answer, operation by operation.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "base/tr_callback.h"
#include "runtime/refc_obj.h"
#include "support/exception_text.h"
#include "upgrade/external_client.h"
#include "upgrade/upgrade_client.h"

namespace {

using string_map = std::map<std::string, std::string>;

// A translator whose language the test switches.
class switching_translator : public vopa::tr_callback {
 public:
  // Public so that a test can change it between two calls on a client that already exists.
  std::string current = "de";
  std::string translate(const std::string&, const std::string& source) override { return source; }
  std::string language() override { return current; }
};

// Flattens a map into one comparable string. The map iterates in key order, so the result does not
// depend on insertion: the options below give
// [connect=relay.example:443][force=direct][httpt_port=443], and an empty map gives "".
std::string text_of(const string_map& map) {
  std::string text;
  for (const auto& [key, value] : map) text += "[" + key + "=" + value + "]";
  return text;
}

const string_map options{{"connect", "relay.example:443"}, {"httpt_port", "443"}, {"force", "direct"}};
const std::string instance = "/home/u/.qortesna/instance-1";

// Runs each row's call against both clients through their common interface and compares the
// answers as text. They differ only in translations_data, plugin_installed and plugin_data, which
// upgrade_client accepts and external_client refuses by throwing; failure_of turns the exception
// into text and gives "" when nothing was thrown.
TEST(ProgramClients, AnswerEachOperationOfTheUpdateRun) {
  using call = std::function<std::string(vopa::i_upgrade_client&)>;
  // Some of the lambdas below capture this by reference, so it has to outlive the table.
  const vopa::netbuf bytes = vopa::netbuf::from_string("payload");
  const struct {
    const char* operation;
    call run;
    std::string upgrade;
    std::string external;
  } cases[] = {
      {"connect_options", [](auto& c) { return text_of(c.connect_options()); }, text_of(options), text_of(options)},
      {"program_query", [](auto& c) { return text_of(c.program_query()); }, "[my_md5=]", "[my_md5=]"},
      {"cache_folder", [](auto& c) { return c.cache_folder(); }, "/home/u/.qortesna/cache",
       "/home/u/.qortesna/cache"},
      {"program_data", [&](auto& c) { return std::to_string(c.program_data(bytes)); }, "0", "0"},
      {"translations_query", [](auto& c) { return text_of(c.translations_query()); }, "", ""},
      {"plugins_query", [](auto& c) { return text_of(c.plugins_query()); }, "", ""},
      {"translations_data", [&](auto& c) { return qor_test::failure_of([&] { c.translations_data(bytes); }); }, "",
       ":Error in 'translations_data'"},
      {"plugin_installed",
       [](auto& c) {
         // This call can either return a number or throw, so the number counts only when no
         // failure text came back. That keeps a refusal distinct from the answer 0.
         std::string answer;
         const std::string failure = qor_test::failure_of([&] { answer = std::to_string(c.plugin_installed("a.so")); });
         return failure.empty() ? answer : failure;
       },
       "0", ":Error in 'plugin_installed'"},
      {"plugin_data", [&](auto& c) { return qor_test::failure_of([&] { c.plugin_data("a.so", bytes); }); }, "",
       ":Error in 'plugin_data'"},
      {"language", [](auto& c) { return c.language(); }, "de", "de"},
      {"country", [](auto& c) { return c.country(); }, "", ""},
  };
  // Declared before the clients so that it is destroyed after them; they go on asking it for the
  // language.
  switching_translator translator;
  vopa::refc_obj<tesna::upgrade_client> upgrade(new tesna::upgrade_client(options, instance, translator));
  vopa::refc_obj<tesna::external_client> external(new tesna::external_client(options, instance, translator));
  for (const auto& c : cases) {
    EXPECT_EQ(c.run(*upgrade), c.upgrade) << "upgrade_client " << c.operation;
    EXPECT_EQ(c.run(*external), c.external) << "external_client " << c.operation;
  }
}

TEST(ProgramClients, TheLanguageIsTheTranslatorsCurrentOneAtEachAsk) {
  switching_translator translator;
  vopa::refc_obj<tesna::upgrade_client> upgrade(new tesna::upgrade_client(options, instance, translator));
  vopa::refc_obj<tesna::external_client> external(new tesna::external_client(options, instance, translator));
  // The empty string between two real languages shows that a client neither falls back to a
  // default nor keeps the previous answer.
  for (const char* language : {"fr", "", "pt_BR"}) {
    translator.current = language;
    EXPECT_EQ(upgrade->language(), language);
    EXPECT_EQ(external->language(), language);
  }
  vopa::default_translator builtin;
  EXPECT_EQ(tesna::external_client(options, instance, builtin).language(), "en");
}

TEST(ProgramClients, KeepWhatTheRunHandsOnForTheOwnerToTakeOnce) {
  switching_translator translator;
  vopa::refc_obj<tesna::upgrade_client> upgrade(new tesna::upgrade_client(options, instance, translator));
  vopa::refc_obj<tesna::external_client> external(new tesna::external_client(options, instance, translator));
  // Both clients share the program hand-over through this base. The pointers only borrow; the two
  // handles above keep the objects alive.
  for (tesna::program_fetch_client* client :
       std::initializer_list<tesna::program_fetch_client*>{upgrade.get(), external.get()}) {
    EXPECT_FALSE(client->take_program().has_value()) << "nothing before a download";
    // The explicit length is needed because a string built from a plain literal would end at the
    // zero byte. The literal is split after \x7f since the E would otherwise be read as another
    // hex digit.
    vopa::netbuf program = vopa::netbuf::from_string(std::string("\x7f" "ELF\0program", 11));
    EXPECT_FALSE(client->program_data(program));
    program.clear();  // the run drops its own buffer after the call
    // The bytes must have survived the clear above, so the client cannot depend on the caller's
    // buffer. Taking them also empties the client, which the second take confirms.
    const std::optional<vopa::netbuf> taken = client->take_program();
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->to_string(), std::string("\x7f" "ELF\0program", 11));
    EXPECT_FALSE(client->take_program().has_value()) << "taken once";
  }

  // From here on only upgrade_client is used, as external_client throws on both of these calls.
  EXPECT_FALSE(upgrade->take_translations().has_value());
  upgrade->translations_data(vopa::netbuf::from_string("packet"));
  // Two names show that a later plug-in is added beside the earlier one and does not replace it.
  upgrade->plugin_data("a.so", vopa::netbuf::from_string("A"));
  upgrade->plugin_data("b.so", vopa::netbuf::from_string("B"));
  const std::optional<vopa::netbuf> translations = upgrade->take_translations();
  ASSERT_TRUE(translations.has_value());
  EXPECT_EQ(translations->to_string(), "packet");
  std::map<std::string, std::string> plugins;
  // Copied into a map of plain text so the comparison does not depend on the order in which the
  // plug-ins are handed out.
  for (const auto& [name, bytes] : upgrade->take_plugins()) plugins[name] = bytes.to_string();
  EXPECT_EQ(plugins, (std::map<std::string, std::string>{{"a.so", "A"}, {"b.so", "B"}}));
  // Translations and plug-ins follow the same rule as the program: a take leaves nothing behind,
  // seen as an empty optional for the one and an empty collection for the other.
  EXPECT_FALSE(upgrade->take_translations().has_value());
  EXPECT_TRUE(upgrade->take_plugins().empty());
}

}  // namespace
