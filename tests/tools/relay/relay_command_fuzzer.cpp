// Lines of the relay program's standard input: every line parses to one
// command; an invalid one says why, a drop names a connection and a set a
// knob and a value that read back the same from their plain forms.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tools/relay/relay_command.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using standin::relay_command;
  const relay_command command =
      relay_command::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if ((command.what == relay_command::kind::invalid) == command.error.empty()) std::abort();
  if (command.what == relay_command::kind::drop) {
    if (command.connection < 1 || command.connection > 999999999) std::abort();
    const relay_command again = relay_command::parse("drop " + std::to_string(command.connection));
    if (again.what != relay_command::kind::drop || again.connection != command.connection)
      std::abort();
  }
  if (command.what == relay_command::kind::set) {
    const std::string blanks = " \t\r";
    if (command.name.empty() || command.value.empty() ||
        command.name.find_first_of(blanks) != std::string::npos ||
        blanks.find(command.value.front()) != std::string::npos ||
        blanks.find(command.value.back()) != std::string::npos)
      std::abort();
    const relay_command again = relay_command::parse("set " + command.name + " " + command.value);
    if (again.what != relay_command::kind::set || again.name != command.name ||
        again.value != command.value)
      std::abort();
  }
  return 0;
}
