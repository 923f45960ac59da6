// The hand-over file "error_rpt.dat" as the upload run finds it after a
// crash: whatever it holds, taking it either gives its options or throws
// vopa::exception, and the file is gone afterwards (it lies private in a
// private folder, so nothing refuses it for its place). Taken options are
// the whole file read as one string map, and their folder is the working
// folder or a real folder below it, never one reached through a link.
//
// The input is taken as it is, and when it reads as a string map, once more
// with every "%BASE%" in its values standing for the working folder, so
// that seeds can name folders inside it: "crash" (a folder), "link" (a link
// to the temporary folder) and "file" (a plain file).
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "base/exception.h"
#include "errorreport/error_report_handover.h"
#include "errorreport/report_folder.h"
#include "netbuf/netbuf.h"
#include "packet/packet.h"
#include "packet/packet_containers.h"
#include "support/fuzz/fuzz_runtime.h"
#include "support/fuzz/scratch_folder.h"

namespace {

using option_map = std::map<std::string, std::string>;

void require(bool condition) {
  if (!condition) __builtin_trap();
}

// The working folder, canonical and private, with its three entries.
const std::string& working_folder() {
  static const std::string folder = [] {
    std::string path = qor::fuzz::scratch_folder() + "/instance";
    require(::mkdir(path.c_str(), 0700) == 0);
    char* canonical = ::realpath(path.c_str(), nullptr);
    require(canonical != nullptr);
    path = canonical;
    ::free(canonical);
    require(::mkdir((path + "/crash").c_str(), 0700) == 0);
    require(::symlink(qor::fuzz::scratch_folder().c_str(), (path + "/link").c_str()) == 0);
    require(qor::fuzz::write_scratch_file(path + "/file", "x"));
    return path;
  }();
  return folder;
}

std::string with_base(std::string text) {
  const std::string mark = "%BASE%";
  for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
    text.replace(at, mark.size(), working_folder());
    at += working_folder().size();
  }
  return text;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Writes the hand-over file, takes it and checks what came of it.
void take(const std::string& content) {
  const std::string path = working_folder() + "/" + vopa::error_report_handover_name;
  require(qor::fuzz::write_scratch_file(path, content));

  vopa::error_report_handover taken;
  try {
    taken = vopa::take_error_report_handover(path);
  } catch (const vopa::exception&) {
    require(!exists(path));
    return;
  }
  require(!exists(path));

  vopa::netbuf packet = vopa::netbuf::from_string(content);
  option_map options;
  vopa::vopa_packet<option_map>::pop(packet, options);
  require(packet.empty() && options == taken.options);

  const auto folder = options.find("folder");
  require(folder != options.end() && taken.folder == folder->second);
  require(vopa::lies_inside(working_folder(), taken.folder));
  struct stat st;
  require(::lstat(taken.folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
  char* canonical = ::realpath(taken.folder.c_str(), nullptr);
  require(canonical != nullptr && taken.folder == canonical);
  ::free(canonical);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qor::fuzz::start_runtime();
  working_folder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string content(reinterpret_cast<const char*>(data), size);
  take(content);

  vopa::netbuf packet = vopa::netbuf::from_string(content);
  option_map options;
  try {
    vopa::vopa_packet<option_map>::pop(packet, options);
  } catch (const vopa::exception&) {
    return 0;
  }
  for (auto& [key, value] : options) value = with_base(value);
  vopa::netbuf placed;
  vopa::vopa_packet<option_map>::push(placed, options);
  take(packet.to_string() + placed.to_string());
  return 0;
}
