#include "errorreport/relaunch_command.h"

#include <cstring>

#include "base/exception.h"
#include "platform/crash/crash_spawn.h"

namespace vopa {

namespace {

char program_path[relaunch_program_capacity];
alignas(char*) char argument_block[relaunch_block_capacity];

constexpr std::size_t pointer_bytes(std::size_t arguments) {
  return (arguments + 1) * sizeof(char*);
}

bool is_quote(char c) { return c == '"' || c == '\''; }

}  // namespace

std::vector<std::string> split_argument_words(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  char quote = 0;  // the quote that opened the current word, while it is open
  for (const char c : text) {
    if (quote) {
      if (c == quote) {
        words.push_back(word);
        word.clear();
        quote = 0;
      } else {
        word += c;
      }
    } else if (c == ' ') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else if (is_quote(c)) {
      if (word.empty()) quote = c;  // a quote inside a word is dropped
    } else {
      word += c;
    }
  }
  if (quote || !word.empty()) words.push_back(word);
  return words;
}

void check_relaunch_fits(const std::string& program, const std::vector<std::string>& arguments) {
  if (program.size() + 1 > relaunch_program_capacity) throw exception("buffer_overflow");
  std::size_t used = pointer_bytes(arguments.size());
  if (used > relaunch_block_capacity) throw exception("buffer_overflow");
  for (const std::string& argument : arguments) {
    if (argument.size() + 1 > relaunch_block_capacity - used) throw exception("buffer_overflow");
    used += argument.size() + 1;
  }
}

void prepare_relaunch(const std::string& program, const std::vector<std::string>& arguments) {
  check_relaunch_fits(program, arguments);
  auto** pointers = reinterpret_cast<char**>(argument_block);
  char* strings = argument_block + pointer_bytes(arguments.size());
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    pointers[i] = strings;
    std::memcpy(strings, arguments[i].c_str(), arguments[i].size() + 1);
    strings += arguments[i].size() + 1;
  }
  pointers[arguments.size()] = nullptr;
  std::memcpy(program_path, program.c_str(), program.size() + 1);
}

void clear_relaunch() { program_path[0] = '\0'; }

const char* relaunch_program() { return program_path; }

char* const* relaunch_arguments() { return reinterpret_cast<char* const*>(argument_block); }

pid_t start_relaunch() {
  // vfork and exec with the signal state reset and no inherited descriptors:
  // fork would run the atfork handlers, which may wait for locks that a
  // thread frozen by the crash holds.
  return program_path[0] ? platform::spawn_after_crash(program_path, relaunch_arguments()) : -1;
}

void relaunch_after_crash() { start_relaunch(); }

}  // namespace vopa
