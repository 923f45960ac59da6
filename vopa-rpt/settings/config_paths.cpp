#include "settings/config_paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "base/url_encoding.h"

namespace riro {

namespace {

constexpr char system_folder[] = "/etc/kestrovan/";
constexpr char user_folder_name[] = ".kestrovan/";

// The folders that set_config_dirs put in place; empty while none is.
struct replaced_folders {
  std::mutex mutex;
  std::string system;
  std::string user;
};

replaced_folders& replaced() {
  static replaced_folders* folders = new replaced_folders;  // used until the process ends
  return *folders;
}

bool absolute(const std::string& path) { return !path.empty() && path[0] == '/'; }

std::string with_slash(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

// The home folder of this process's user in the password database, "" when
// it has none.
std::string password_database_home() {
  const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::size_t size = suggested > 0 ? static_cast<std::size_t>(suggested) : 16384;
  // Entries larger than this are not worth waiting for.
  constexpr std::size_t largest = 1 << 20;
  for (;;) {
    std::string buffer(size, '\0');
    struct passwd entry;
    struct passwd* found = nullptr;
    const int error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (error == 0) return found && found->pw_dir ? found->pw_dir : "";
    if (error != ERANGE || size >= largest) return "";
    size *= 2;
  }
}

// HOME when it is an absolute path, else the password database's home; never
// a shared folder such as /tmp, where other users could plant the settings.
std::string home_folder() {
  const char* home = std::getenv("HOME");
  if (home && absolute(home)) return home;
  const std::string from_database = password_database_home();
  return absolute(from_database) ? from_database : "";
}

}  // namespace

std::string get_config_dir_ex(StorageLocation location) {
  {
    replaced_folders& folders = replaced();
    std::lock_guard<std::mutex> hold(folders.mutex);
    if (location == LocalMachine && !folders.system.empty()) return folders.system;
    if (location == CurrentUser && !folders.user.empty()) return folders.user;
  }
  if (location == LocalMachine) return system_folder;
  if (location != CurrentUser) return "";
  const std::string home = home_folder();
  return home.empty() ? "" : with_slash(home) + user_folder_name;
}

std::string get_config_dir_ex(StorageLocation location, const std::string& key) {
  const std::string folder = get_config_dir_ex(location);
  return folder.empty() ? "" : join_config_path(folder, config_key_components(key));
}

std::vector<std::string> config_key_components(const std::string& key) {
  std::vector<std::string> components;
  std::string piece;
  for (std::size_t i = 0; i <= key.size(); ++i) {
    if (i == key.size() || key[i] == '/' || key[i] == '\\') {
      if (!piece.empty()) components.push_back(vopa::urlencode(piece, vopa::urlencode_strict, true));
      piece.clear();
    } else {
      piece += key[i];
    }
  }
  if (components.empty()) components.emplace_back("_");
  return components;
}

std::string join_config_path(const std::string& folder, const std::vector<std::string>& components) {
  std::string path = folder;
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i > 0) path += '/';
    path += components[i];
  }
  return path;
}

void set_config_dirs(const std::string& system_dir, const std::string& user_dir) {
  replaced_folders& folders = replaced();
  std::lock_guard<std::mutex> hold(folders.mutex);
  folders.system = with_slash(system_dir);
  folders.user = with_slash(user_dir);
}

}  // namespace riro
