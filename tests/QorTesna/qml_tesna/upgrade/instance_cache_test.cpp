/*
 * Pins the cache path derived from an instance folder: trailing slashes do not count as a
 * component, a bare name gives ./cache, and an empty instance stays empty instead of becoming a
 * relative path.
 */
#include "upgrade/instance_cache.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CacheFolderBeside, IsTheFolderCacheInTheInstanceFoldersParent) {
  const struct {
    std::string instance;
    std::string cache;
  } cases[] = {
      {"/home/u/.qortesna/instance-1", "/home/u/.qortesna/cache"},
      {"/home/u/.qortesna/instance-1/", "/home/u/.qortesna/cache"},
      {"/home/u/.qortesna/instance-1//", "/home/u/.qortesna/cache"},
      {"/instance", "/cache"},
      {"relative/instance", "relative/cache"},
      {"instance", "./cache"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(tesna::cache_folder_beside(c.instance), c.cache) << c.instance;
}

}  // namespace
