#pragma once

#include <string>

namespace tesna {

// The part cache of update checks and program downloads: the folder "cache"
// beside the instance folder, so that the instances of one installation
// share it. Empty for an empty instance folder, which asks for no program.
std::string cache_folder_beside(const std::string& instance_folder);

}  // namespace tesna
