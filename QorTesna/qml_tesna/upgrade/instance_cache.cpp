#include "upgrade/instance_cache.h"

#include "files/paths.h"

namespace tesna {

std::string cache_folder_beside(const std::string& instance_folder) {
  if (instance_folder.empty()) return "";
  // "/a/inst/" names the same folder as "/a/inst".
  std::string folder = instance_folder;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  const std::string parent = vopa::dirname(folder);
  return parent.back() == '/' ? parent + "cache" : parent + "/cache";
}

}  // namespace tesna
