#pragma once

// Folders and archive readers for the error-report tests.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "netbuf/netbuf.h"
#include "packet/packet.h"
#include "packet/packet_containers.h"
#include "compress/compress_test_support.h"
#include "support/test_files.h"

namespace crash_test {

// A private folder (mode 0700) standing in for a program's per-instance
// working folder, and the current folder while it lives.
class instance_folder {
 public:
  instance_folder() {
    char* previous = ::getcwd(nullptr, 0);
    m_previous = previous ? previous : "/";
    ::free(previous);
    char* canonical = ::realpath(m_folder.path().c_str(), nullptr);
    m_path = canonical ? canonical : "";
    ::free(canonical);
    EXPECT_EQ(::chdir(m_path.c_str()), 0) << m_path;
  }
  ~instance_folder() { EXPECT_EQ(::chdir(m_previous.c_str()), 0); }
  instance_folder(const instance_folder&) = delete;
  instance_folder& operator=(const instance_folder&) = delete;

  // The canonical path, as the programs see it.
  const std::string& path() const { return m_path; }
  std::string file(const std::string& name) const { return m_path + "/" + name; }
  std::string handover() const { return file("error_rpt.dat"); }

 private:
  qor_test::temp_folder m_folder;
  std::string m_previous;
  std::string m_path;
};

using option_map = std::map<std::string, std::string>;

inline std::string encode_options(const option_map& options) {
  vopa::netbuf content;
  vopa::vopa_packet<option_map>::push(content, options);
  return content.to_string();
}

inline option_map decode_options(const std::string& content) {
  vopa::netbuf message = vopa::netbuf::from_string(content);
  option_map options;
  vopa::vopa_packet<option_map>::pop(message, options);
  EXPECT_TRUE(message.empty());
  return options;
}

// The bytes that gzip itself makes of a gzip stream.
inline std::string gunzip_with_peer(const std::string& stream) {
  return compress_test::peer_output({"/usr/bin/gzip", "-dc"}, stream);
}

// The records of an archive's content: (name, content) in order; fails the
// test on a malformed record.
inline std::vector<std::pair<std::string, std::string>> archive_records(const std::string& data) {
  std::vector<std::pair<std::string, std::string>> records;
  std::size_t at = 0;
  const auto length = [&](std::uint32_t& value) {
    if (data.size() - at < 4) return false;
    value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(data[at + i]);
    at += 4;
    return data.size() - at >= value;
  };
  while (at < data.size()) {
    std::uint32_t name_length = 0;
    std::uint32_t content_length = 0;
    if (!length(name_length)) break;
    std::string name = data.substr(at, name_length);
    at += name_length;
    if (!length(content_length)) break;
    records.emplace_back(name, data.substr(at, content_length));
    at += content_length;
  }
  EXPECT_EQ(at, data.size()) << "malformed archive record";
  return records;
}

// An archive file's records as gzip unpacks them, after its "ZIP" prefix.
inline std::vector<std::pair<std::string, std::string>> unpack_archive(const std::string& archive) {
  EXPECT_EQ(archive.substr(0, 3), "ZIP");
  return archive_records(gunzip_with_peer(archive.substr(3)));
}

}  // namespace crash_test
