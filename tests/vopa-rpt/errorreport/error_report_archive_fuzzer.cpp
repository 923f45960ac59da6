// The files a crashed instance left behind, packed into the error report:
// whatever their names and contents, and whatever extensions the hand-over
// asks for, only regular files directly in the folder are collected; the
// archive (mode 0600) is "ZIP" and one gzip stream that unpacks to exactly
// one record per collected file, in order, holding its path and its whole
// content; the small information unpacks to the last ".minicrash" file.
//
// The input is the extensions ('#'-joined) up to its first line feed, then
// file name and content, one after the other, each ended by a NUL. A name
// ending in "@" makes a link of that name (without the "@") to the first
// file, which must be passed over.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/exception.h"
#include "compress/zlib_decompress.h"
#include "errorreport/error_report_archive.h"
#include "files/whole_file.h"
#include "netbuf/netbuf.h"
#include "support/fuzz/fuzz_runtime.h"
#include "support/fuzz/scratch_folder.h"

namespace {

using records = std::vector<std::pair<std::string, std::string>>;

void require(bool condition) {
  if (!condition) __builtin_trap();
}

std::string gunzip(const std::string& stream) {
  vopa::zlib_decompress inflater(true, 1 << 24);
  vopa::netbuf out;
  inflater.push(out, stream.data(), static_cast<unsigned long>(stream.size()));
  inflater.finish();
  return out.to_string();
}

// The records of an archive's unpacked content; traps on a malformed one.
records read_records(const std::string& content) {
  records found;
  std::size_t at = 0;
  const auto field = [&] {
    require(content.size() - at >= 4);
    std::uint32_t length = 0;
    for (int i = 3; i >= 0; --i) length = (length << 8) | static_cast<unsigned char>(content[at + i]);
    at += 4;
    require(content.size() - at >= length);
    std::string value = content.substr(at, length);
    at += length;
    return value;
  };
  while (at < content.size()) {
    std::string name = field();
    std::string data = field();
    found.emplace_back(std::move(name), std::move(data));
  }
  return found;
}

// The folder of the report files, emptied for every input.
const std::string& report_folder() {
  static const std::string folder = qor::fuzz::scratch_folder() + "/report";
  return folder;
}

// Makes the files the input names; what it makes is left to the reading.
std::string lay_out(const std::string& input) {
  std::filesystem::remove_all(report_folder());
  std::filesystem::create_directory(report_folder());
  const std::size_t line_feed = input.find('\n');
  if (line_feed == std::string::npos) return input;
  std::string first;
  std::size_t at = line_feed + 1;
  while (at < input.size()) {
    const std::size_t name_end = input.find('\0', at);
    if (name_end == std::string::npos) break;
    std::string name = input.substr(at, name_end - at);
    std::size_t content_end = input.find('\0', name_end + 1);
    if (content_end == std::string::npos) content_end = input.size();
    const std::string content = input.substr(name_end + 1, content_end - name_end - 1);
    at = content_end + 1;
    const bool link = !name.empty() && name.back() == '@';
    if (link) name.pop_back();
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) continue;
    const std::string path = report_folder() + "/" + name;
    if (link) {
      if (!first.empty()) (void)::symlink(first.c_str(), path.c_str());
      continue;
    }
    if (qor::fuzz::write_scratch_file(path, content) && first.empty()) first = path;
  }
  return input.substr(0, line_feed);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qor::fuzz::start_runtime();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string extensions = lay_out(std::string(reinterpret_cast<const char*>(data), size));
  const std::vector<std::string> files = vopa::collect_report_files(report_folder(), extensions);

  records expected;
  std::string minicrash;
  for (const std::string& file : files) {
    struct stat st;
    require(::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode));
    require(file.starts_with(report_folder() + "/") &&
            file.find('/', report_folder().size() + 1) == std::string::npos);
    std::string content;
    vopa::get_file(content, file);
    if (file.ends_with(".minicrash")) minicrash = content;
    expected.emplace_back(file, std::move(content));
  }

  const std::string archive = qor::fuzz::scratch_folder() + "/report.zip";
  vopa::netbuf small_information;
  try {
    small_information = vopa::write_error_report_archive(archive, files);
  } catch (const vopa::exception&) {
    require(files.empty());
    return 0;
  }
  require(!files.empty());

  struct stat st;
  require(::stat(archive.c_str(), &st) == 0 && (st.st_mode & 07777) == 0600);
  std::string bytes;
  vopa::get_file(bytes, archive);
  require(bytes.starts_with("ZIP"));
  require(read_records(gunzip(bytes.substr(3))) == expected);
  const std::string small = small_information.to_string();
  require(minicrash.empty() ? small.empty() : gunzip(small) == minicrash);
  return 0;
}
