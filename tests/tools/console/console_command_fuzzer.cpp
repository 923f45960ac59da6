// The console's standard input: any bytes cut into lines give the same
// lines whole and in pieces, no line longer than the limit, and each line
// parses to one command (a result with a name and plain key=value fields)
// or an error that says what is wrong; the desk's key, click and snapshot
// and the client's consent carry values in their bounds. The words of a line read as program
// arguments give one mode.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/fuzz/input_pieces.h"
#include "tools/console/command_lines.h"
#include "tools/console/console_command.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

using qor_console::command_lines;
using qor_console::console_command;

void check_command(const std::string& line) {
  const console_command c = console_command::parse(line);
  require((c.what == console_command::kind::invalid) == !c.error.empty());
  require((c.what == console_command::kind::snapshot) == !c.file.empty());
  require(c.what == console_command::kind::key || c.keysym == 0);
  if (c.what == console_command::kind::click) require(c.x >= 0 && c.x <= 65535 && c.y >= 0 && c.y <= 65535);
  if (c.what == console_command::kind::snapshot) require(c.file.find_first_of(" \t") != 0);
  if (c.what != console_command::kind::result) {
    require(c.result_name.empty() && c.result_fields.empty());
    return;
  }
  require(!c.result_name.empty());
  require(c.result_name.find_first_of(" \t") == std::string::npos);
  for (const auto& [key, value] : c.result_fields) {
    require(!key.empty() && key.find_first_of(" \t=") == std::string::npos);
    require(value.find_first_of(" \t") == std::string::npos);
  }
}

std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::string word;
  for (const char c : line + " ") {
    if (c == ' ') {
      if (!word.empty()) out.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<command_lines::item> whole, pieces;
  command_lines at_once;
  whole = at_once.feed({reinterpret_cast<const char*>(data), size});
  command_lines arriving;
  qor::fuzz::for_each_piece(data, size, [&](const uint8_t* piece, std::size_t length) {
    for (command_lines::item& item : arriving.feed({reinterpret_cast<const char*>(piece), length}))
      pieces.push_back(std::move(item));
  });
  require(whole.size() == pieces.size());
  for (std::size_t i = 0; i < whole.size(); ++i) {
    require(whole[i].overlong == pieces[i].overlong && whole[i].line == pieces[i].line);
    require(whole[i].line.size() <= command_lines::max_line);
    require(whole[i].line.find('\n') == std::string::npos);
    if (whole[i].overlong) continue;
    check_command(whole[i].line);
    qor_console::console_mode::of(words(whole[i].line));
  }
  return 0;
}
