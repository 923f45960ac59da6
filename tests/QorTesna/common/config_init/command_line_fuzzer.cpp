// An argument file's text (cmdline.txt, custom_cmdline*.txt, "--cmd"): read
// and checked, it yields "app_args" equal to its arguments without "--cmd"
// pairs, with every secret blanked (the secret values of "--conn-options"
// redacted), and keys under "app_on" and "app_run"
// whose names are all plain key components, with no array anywhere below.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "config/configuration.h"
#include "config_init/configuration_init.h"
#include "config_init/secret_redaction.h"
#include "json/element.h"
#include "json/json_path.h"
#include "log/errlog.h"
#include "support/fuzz/fuzz_runtime.h"

namespace {

using arguments = std::vector<std::string>;

void check(bool condition) {
  if (!condition) __builtin_trap();
}

// An object of objects ... of strings, depth levels deep, every key plain.
void check_plain_tree(const qorjson::element& e, int depth) {
  if (depth == 0) {
    check(e.c_string() != nullptr);
    return;
  }
  const qorjson::element::object_type* members = e.c_object();
  check(members != nullptr);
  for (const auto& [key, value] : *members) {
    check(qorjson::is_plain_key(key));
    check_plain_tree(value, depth - 1);
  }
}

qor_tesna::configuration_i& tree() {
  static vopa::refc_obj<qor_tesna::configuration_i> view = qor_tesna::configuration_simple("fuzz");
  return *view;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qor::fuzz::start_runtime();
  vopa::errlog::set_logline_callback_all([](const char*, unsigned long) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static qor_tesna::configuration_init loader(qor_tesna::configuration_simple("fuzz"));
  const std::string text(reinterpret_cast<const char*>(data), size);

  // Nested, as an argument file is read: no further files are opened.
  arguments parsed;
  loader.read_cmdline(text, true, &parsed);
  arguments handed_back;
  loader.check_cmdline(&handed_back);

  arguments expected;
  for (std::size_t i = 0; i < parsed.size(); ++i) {
    if (parsed[i] == "--cmd") {
      ++i;
      continue;
    }
    expected.push_back(parsed[i]);
  }
  check(handed_back == expected);

  const arguments stored = tree().get_vector("app_args");
  check(stored.size() == expected.size());
  for (std::size_t i = 0; i < stored.size(); ++i) {
    const std::string before = i > 0 ? expected[i - 1] : std::string();
    const bool secret = before == "--password" || before == "--web-login";
    check(stored[i] == (secret                        ? std::string()
                        : before == "--conn-options" ? qor_tesna::redact_query(expected[i])
                                                     : expected[i]));
  }

  qorjson::element found;
  if (tree().get_element("app_on", found)) check_plain_tree(found, 3);
  if (tree().get_element("app_run", found)) check_plain_tree(found, 1);
  for (const char* key : {"options", "auth"}) {
    if (tree().get_element(key, found)) check_plain_tree(found, 1);
  }

  for (const char* key : {"app_args", "app_on", "app_run", "options", "auth"}) tree().erase(key);
  return 0;
}
