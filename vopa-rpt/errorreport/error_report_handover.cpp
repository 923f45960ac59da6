/*
 * Passes the facts of a watched program to the run that reports its crash. error_reporting_watch
 * writes them to a private file and arms a crash call that starts the program again with the
 * file's path; take_error_report_handover reads them back in that new process. The proxy password
 * takes a separate way through the keychain, and error_reporting_clean undoes the arming.
 */
#include "errorreport/error_report_handover.h"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "base/exception.h"
#include "netbuf/netbuf.h"
#include "packet/packet.h"
#include "packet/packet_containers.h"
#include "crash/crash_call.h"
#include "errorreport/handover_secret.h"
#include "errorreport/relaunch_command.h"
#include "errorreport/report_folder.h"
#include "files/file_operations.h"
#include "files/paths.h"
#include "files/whole_file.h"

namespace vopa {

namespace {

using option_map = std::map<std::string, std::string>;

[[noreturn]] void refuse(const char* what, const std::string& path) {
  exception refused = exception::function("error_report_handover");
  refused.stream() << ": " << what << ": " << path;
  throw refused;
}

// A file only we can have written or read.
bool is_private_file(const std::string& path) {
  // No permission bit for group or others may be set: 0600 & 077 is 0 and passes, 0640 & 077 is
  // 040 and is refused. lstat looks at the entry itself, so a link is not followed.
  struct stat st;
  return is_own_regular_file(path) && ::lstat(path.c_str(), &st) == 0 && (st.st_mode & 077) == 0;
}

}  // namespace

std::string error_report_tag(std::string info) {
  for (char& c : info)
    if (c == '.' || c == '\\' || c == '/') c = '_';
  return info;
}

void error_reporting_watch(const std::string& program, const std::string& extra_arguments,
                           const std::string& connect, const std::string& connect_options,
                           const std::string& reproduce, const std::string& info,
                           const std::string& folder, const std::string& end) {
  const std::string here = get_current_dir();
  const std::string handover = here + "/" + error_report_handover_name;

  option_map options;
  std::vector<std::string> arguments;
  std::string password;
  // With an empty program this block is skipped, so the options and the password stay empty and
  // are stored that way below.
  if (!program.empty()) {
    if (!is_private_folder(here)) refuse("working folder is not private", here);
    const std::string report_folder = checked_report_folder(here, expand_filename(folder));

    std::string options_text = connect_options;
    std::string reproduce_text = reproduce;
    // Must run before the map is built, because the map takes both texts as this call leaves them.
    password = strip_proxy_password(options_text, reproduce_text);
    options = {{"connect", connect},
               {"connect_options", options_text},
               {"reproduce", reproduce_text},
               {"end", end},
               {"info", error_report_tag(info)},
               {"folder", report_folder},
               {"pid", std::to_string(::getpid())}};

    arguments.push_back(program);
    for (std::string& word : split_argument_words(extra_arguments)) arguments.push_back(word);
    // The option and its path go last, side by side, as the upload run expects the path in the
    // very next argument.
    arguments.push_back("--upload-error-report");
    arguments.push_back(handover);
    check_relaunch_fits(program, arguments);
  }

  netbuf content;
  vopa_packet<option_map>::push(content, options);
  put_file(handover, content, 0600);
  keep_proxy_password(password);

  // Never armed while the command line is being rewritten.
  set_crash_call(nullptr);
  if (program.empty()) {
    clear_relaunch();
    return;
  }
  // The command line is complete before the crash call that uses it is armed.
  prepare_relaunch(program, arguments);
  set_crash_call(&relaunch_after_crash);
}

void error_reporting_clean() {
  // Disarmed first, so that a crash during the next steps cannot start from a cleared command
  // line.
  set_crash_call(nullptr);
  clear_relaunch();
  forget_proxy_password();
}

error_report_handover take_error_report_handover(const std::string& path) {
  // Split at the last '/' only: a backslash is an ordinary character here.
  const std::size_t slash = path.rfind('/');
  // "/a/b.dat" gives the name "b.dat" and the folder "/a"; a bare "b.dat" gives the folder ".".
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : path.substr(0, slash);
  if (name.empty() || name == "." || name == "..") refuse("not a file name", path);
  const std::string base = expand_filename(folder);
  const std::string file = base + "/" + name;
  if (!is_private_folder(base)) refuse("not in a private folder", file);
  if (!is_private_file(file)) refuse("not a private file of ours", file);

  std::string text;
  get_file(text, file);
  // Deleted before it is parsed, so a malformed file is gone as well and is not tried again.
  delete_file(file);

  error_report_handover handover;
  netbuf content = netbuf::from_string(text);
  try {
    vopa_packet<option_map>::pop(content, handover.options);
  } catch (const exception&) {
    refuse("not a hand-over file", file);
  }
  // Bytes left after the map mean that the file is not what error_reporting_watch writes.
  if (!content.empty()) refuse("not a hand-over file", file);
  handover.folder = checked_report_folder(base, handover.options["folder"]);
  return handover;
}

}  // namespace vopa
