#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

// Runs programs of this machine as peers of the codecs under test: the
// input goes through a temporary file, the output comes back through a pipe.
namespace peer {

// True when the shell finds the program.
inline bool available(const std::string& program) {
  const std::string probe = "command -v " + program + " >/dev/null 2>&1";
  return std::system(probe.c_str()) == 0;
}

// A temporary file that is removed with the object.
class temp_file {
 public:
  explicit temp_file(const std::string& contents) {
    char name[] = "/tmp/qor_text_peer_XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return;
    ::close(fd);
    m_path = name;
    std::ofstream(m_path, std::ios::binary) << contents;
  }
  ~temp_file() {
    if (!m_path.empty()) std::remove(m_path.c_str());
  }
  temp_file(const temp_file&) = delete;
  temp_file& operator=(const temp_file&) = delete;

  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

// Runs `command < file holding input` and stores its standard output;
// false when it cannot be started or does not exit with 0.
inline bool run(const std::string& command, const std::string& input, std::string* output) {
  temp_file in(input);
  if (in.path().empty()) return false;
  const std::string line = command + " < '" + in.path() + "'";
  FILE* pipe = popen(line.c_str(), "r");
  if (!pipe) return false;
  output->clear();
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output->append(buffer, n);
  return pclose(pipe) == 0;
}

}  // namespace peer
