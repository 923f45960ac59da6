#pragma once

// Looking at processes and descriptors through /proc, for the process
// runner's tests.

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace process_test {

// The fields of /proc/<pid>/stat that the tests look at.
struct proc_stat {
  pid_t pid = 0;
  char state = 0;  // 'R', 'S', 'T', 'Z', ...; 0 when the process is gone
  pid_t parent = 0;
  pid_t group = 0;
  pid_t session = 0;
};

// Parses the text of a stat file; the command name may hold blanks and
// parentheses, so the fields are counted from its last ')'.
inline proc_stat parse_stat(const std::string& text) {
  proc_stat st;
  const auto close = text.rfind(')');
  if (close == std::string::npos) return st;
  st.pid = static_cast<pid_t>(std::atol(text.c_str()));
  std::istringstream rest(text.substr(close + 1));
  rest >> st.state >> st.parent >> st.group >> st.session;
  return st;
}

inline proc_stat stat_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::stringstream text;
  text << in.rdbuf();
  return parse_stat(text.str());
}

// Every process whose parent is this one, zombies included.
inline std::vector<proc_stat> children_of_this_process() {
  std::vector<proc_stat> children;
  DIR* proc = ::opendir("/proc");
  if (!proc) return children;
  while (dirent* entry = ::readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
    if (pid <= 0) continue;
    const proc_stat st = stat_of(pid);
    if (st.state != 0 && st.parent == ::getpid()) children.push_back(st);
  }
  ::closedir(proc);
  return children;
}

// The states of the children, such as "4711:Z 4712:S", for messages.
inline std::string describe(const std::vector<proc_stat>& processes) {
  std::string text;
  for (const proc_stat& p : processes)
    text += (text.empty() ? "" : " ") + std::to_string(p.pid) + ":" + p.state;
  return text;
}

// Polls a condition every few milliseconds until it holds or limit passes.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// A process that is gone, or has ended and waits as a zombie for a parent
// that is not this test (an orphan's new parent may reap it late).
inline bool has_ended(pid_t pid) {
  const char state = stat_of(pid).state;
  return state == 0 || state == 'Z' || state == 'X';
}

// The lines of "ls -l" of a descriptor folder as number -> link target.
inline std::map<int, std::string> parse_descriptor_listing(const std::string& listing) {
  std::map<int, std::string> table;
  std::istringstream lines(listing);
  std::string line;
  while (std::getline(lines, line)) {
    const auto arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    const auto name = line.rfind(' ', arrow - 1);
    table[std::atoi(line.c_str() + name + 1)] = line.substr(arrow + 4);
  }
  return table;
}

// The number of descriptors this process has open.
inline int open_descriptor_count() {
  int count = 0;
  DIR* folder = ::opendir("/proc/self/fd");
  if (!folder) return -1;
  while (dirent* entry = ::readdir(folder))
    if (entry->d_name[0] != '.') ++count;
  ::closedir(folder);
  return count - 1;  // the folder's own descriptor
}

}  // namespace process_test
