// The plug-in's info element: its packed size and address, and what it
// decodes to, member by member, with the arrays in their order.
#include "entry/desktop_info_element.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "json/element.h"
#include "netbuf/netbuf.h"

namespace {

// Unpacks the plug-in's info element into a JSON tree and checks it from several sides. One test
// looks at the packed form, its size and its fixed address; the other decodes it once and compares
// the member names, then each listed leaf by its path, then the sizes of the arrays and
// permissions. The name lists and sizes catch a member too many, the leaf table a missing or
// changed value, so a change to the element usually has to be followed in more than one of them.
qorjson::element decoded() {
  std::int32_t size = 0;
  const char* bytes = desktop::desktop_info_element(size);
  vopa::netbuf buffer;
  // The length is given, so a zero byte inside the packed data would not cut the copy short.
  buffer.append(std::string(bytes, static_cast<std::size_t>(size)));
  qorjson::element info;
  info.pop(buffer, false);
  // The element must use up the whole buffer: the size reported and the size decoded have to
  // agree.
  EXPECT_EQ(buffer.size(), 0u) << "bytes left over";
  return info;
}

std::vector<std::string> keys_of(const qorjson::element& e) {
  std::vector<std::string> keys;
  // Anything that is not an object gives an empty list. The names come in the object's own order,
  // which the expected lists follow alphabetically, so a new name belongs at its sorted place
  // there.
  if (const auto* members = e.c_object())
    for (const auto& [key, value] : *members) keys.push_back(key);
  return keys;
}

using keys = std::vector<std::string>;

TEST(DesktopInfoElement, Is2350BytesAtOneAddressOnEveryCallAndThread) {
  // The size is an output of the call. It starts at 0 here and is set back to 0 before the last
  // call, so each call has to fill it in again.
  std::int32_t size = 0;
  const char* first = desktop::desktop_info_element(size);
  EXPECT_EQ(size, 2350);
  const char* elsewhere = nullptr;
  std::int32_t elsewhere_size = 0;
  std::thread other([&] { elsewhere = desktop::desktop_info_element(elsewhere_size); });
  // Joined before the results are read, since the other thread writes them without a lock.
  other.join();
  // The pointer is compared, not the bytes: a copy made for each thread or call would fail even
  // with equal content.
  EXPECT_EQ(elsewhere, first);
  EXPECT_EQ(elsewhere_size, 2350);
  size = 0;
  EXPECT_EQ(desktop::desktop_info_element(size), first);
  EXPECT_EQ(size, 2350);
}

TEST(DesktopInfoElement, DecodesToTheListedMembersOnly) {
  const qorjson::element info = decoded();
  EXPECT_EQ(keys_of(info), (keys{"features", "features_root", "info", "settings"}));
  EXPECT_EQ(keys_of(*info.c_get("info")),
            (keys{"build", "features_root", "interface", "name", "path", "release", "revision", "version"}));
  EXPECT_EQ(keys_of(*info.c_get("features")), (keys{"clipboard", "stream", "stream_control", "view", "view_control"}));
  EXPECT_EQ(keys_of(*info.c_get("settings")), (keys{"desktop_driver", "direct_keys", "leave_background",
                                                    "leave_effects", "swap_mouse23_buttons", "view_quality"}));
  // A path that leads nowhere gives null, which the leaf loop below also relies on to tell a
  // missing member from a wrong value.
  EXPECT_EQ(info.c_get("connect_options"), nullptr);

  // Every leaf a string, at its path.
  const struct {
    // A dot goes down into an object and [n] picks an array item counted from 0, so
    // "settings.view_quality.values[1].id" is the id of the second choice, "high_speed". Numbers
    // and booleans are strings as well, such as "0" and "false".
    const char* path;
    const char* value;
  } leaves[] = {
      {"features_root", "tesna_v2"},
      {"info.name", "desktop"},
      {"info.version", "4.1.1"},
      {"info.interface", "123"},
      {"info.build", ""},
      {"info.release", "2016-05-10"},
      {"info.revision", "46552"},
      {"info.path", "/branches/qor_tesna_4_1/QorTesna/plugins/desktop"},
      {"info.features_root", "tesna_v2"},
      {"features.stream.text", "Desktop streaming is enabled"},
      {"features.stream_control.text", "Desktop stream control is enabled"},
      {"features.stream_control.cmd.on", "connect"},
      {"features.stream_control.cmd.key", "control"},
      {"features.stream_control.cmd.neq", "disable"},
      {"features.view.text", "Remote desktop viewing is enabled"},
      {"features.view_control.text", "Remote desktop control is enabled"},
      {"features.clipboard.text", "Using clipboard while viewing or streaming desktop is enabled"},
      {"features.clipboard.cmd.on", "connect"},
      {"features.clipboard.cmd.key", "clipboard"},
      {"features.clipboard.cmd.neq", "disable"},
      {"settings.view_quality.type", "text"},
      {"settings.view_quality.default", "high_speed"},
      {"settings.view_quality.values[0].id", "64k"},
      {"settings.view_quality.values[0].text", "Best quality"},
      {"settings.view_quality.values[1].id", "high_speed"},
      {"settings.view_quality.values[1].text", "High speed"},
      {"settings.view_quality.cmd.on", "connect"},
      {"settings.view_quality.cmd.key", "color"},
      {"settings.view_quality.text",
       "Choose stream quality. Users with low broadband speeds are recommended to use high speed"},
      {"settings.desktop_driver.type", "number"},
      {"settings.desktop_driver.default", "0"},
      {"settings.desktop_driver.values[0].id", "2"},
      {"settings.desktop_driver.values[0].text", "Use hooks"},
      {"settings.desktop_driver.values[1].id", "5"},
      {"settings.desktop_driver.values[1].text", "Use desktop streams"},
      {"settings.desktop_driver.values[2].id", "0"},
      {"settings.desktop_driver.values[2].text", "Automatic"},
      {"settings.desktop_driver.text",
       "For fast and reliable screen sharing it is recommended to use automatic selection of desktop streaming "
       "method, however, you may choose a specific one"},
      {"settings.swap_mouse23_buttons.type", "boolean"},
      {"settings.swap_mouse23_buttons.default", "false"},
      {"settings.swap_mouse23_buttons.text", "Swap right-click and middle-click mouse buttons"},
      {"settings.direct_keys.type", "text"},
      {"settings.direct_keys.default", ""},
      {"settings.direct_keys.example", "VK_A+VK_CTRL+VK_ALT,VK_U+VK_CTRL+VK_ALT"},
      {"settings.direct_keys.text",
       "Keyboard shortcuts passed to the remote computer which are not translated to UNICODE characters. Keys "
       "must be preceeded with VK_. For example, when VK_CTRL+VK_ALT+VK_W key combination is defined, the "
       "keyboard shortcut CTRL+ALT+W will not result in | character on the remote computer"},
      {"settings.leave_effects.type", "boolean"},
      {"settings.leave_effects.default", "false"},
      {"settings.leave_effects.text", "Leave desktop effects while sharing this desktop"},
      {"settings.leave_effects.cmd.on", "connect"},
      {"settings.leave_effects.cmd.key", "leave_effects"},
      {"settings.leave_background.type", "boolean"},
      {"settings.leave_background.default", "false"},
      {"settings.leave_background.text", "Leave background while sharing this desktop"},
      {"settings.leave_background.cmd[0].on", "connect"},
      {"settings.leave_background.cmd[0].key", "leavebackground"},
      {"settings.leave_background.cmd[1].on", "connect"},
      {"settings.leave_background.cmd[1].key", "leave_background"},
  };
  for (const auto& leaf : leaves) {
    const qorjson::element* found = info.c_get(leaf.path);
    // A missing leaf or one that is not a string ends the test here, because the comparison after
    // it reads through the pointer. A wrong value is only noted, and the loop goes on to the next
    // path.
    ASSERT_NE(found, nullptr) << leaf.path;
    ASSERT_NE(found->c_string(), nullptr) << leaf.path;
    EXPECT_EQ(*found->c_string(), leaf.value) << leaf.path;
  }

  // The permissions, each of type "permission" on by default; the arrays
  // have exactly the listed members.
  for (const std::string& name : keys_of(*info.c_get("features"))) {
    EXPECT_EQ(*info.c_get("features." + name + ".type")->c_string(), "permission") << name;
    EXPECT_EQ(*info.c_get("features." + name + ".default")->c_string(), "true") << name;
    // These two have a "cmd" beside "default", "text" and "type", so they count 4 members and the
    // other three count 3.
    const bool commanded = name == "stream_control" || name == "clipboard";
    EXPECT_EQ(keys_of(*info.c_get("features." + name)).size(), commanded ? 4u : 3u) << name;
  }
  // The leaf table proves that the listed items exist; the sizes prove that no further ones follow
  // them.
  EXPECT_EQ(info.c_get("settings.view_quality.values")->c_array()->size(), 2u);
  EXPECT_EQ(info.c_get("settings.desktop_driver.values")->c_array()->size(), 3u);
  // An array here, while "leave_effects" has a single object as its "cmd": this setting answers to
  // two keys, "leavebackground" and "leave_background".
  EXPECT_EQ(info.c_get("settings.leave_background.cmd")->c_array()->size(), 2u);
  // The full name lists show what is absent: neither setting has a "cmd", and the plain boolean
  // has no "values" either.
  EXPECT_EQ(keys_of(*info.c_get("settings.desktop_driver")), (keys{"default", "text", "type", "values"}));
  EXPECT_EQ(keys_of(*info.c_get("settings.swap_mouse23_buttons")), (keys{"default", "text", "type"}));
}

}  // namespace
