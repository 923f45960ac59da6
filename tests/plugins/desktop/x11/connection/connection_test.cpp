#include "connection/connection.h"

#include <gtest/gtest.h>
#include <xcb/damage.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "base/exception.h"
#include "connection/event_loop.h"
#include "support/exception_text.h"
#include "support/x11/xvfb_server.h"

namespace {

using x11::extension;

const extension kAll[] = {extension::shm,   extension::damage, extension::randr,       extension::xfixes,
                          extension::xtest, extension::xkb,    extension::screen_saver};

// What xdpyinfo, an independent client, reports of the server's
// extensions: name -> {opcode, first event, first error}, 0 where it
// shows none.
std::map<std::string, std::array<int, 3>> xdpyinfo_extensions(const qor_test::xvfb_server& server) {
  const qor_test::program_result r = server.run({"xdpyinfo", "-queryExtensions"});
  EXPECT_EQ(r.exit_code, 0) << r.errors;
  std::map<std::string, std::array<int, 3>> found;
  const std::regex line(R"(^\s+(\S+)\s+\(opcode: (\d+)(?:, base event: (\d+))?(?:, base error: (\d+))?\))");
  std::istringstream lines(r.output);
  for (std::string text; std::getline(lines, text);) {
    std::smatch m;
    if (!std::regex_search(text, m, line)) continue;
    auto number = [&](int i) { return m[i].matched ? std::stoi(m[i].str()) : 0; };
    found[m[1].str()] = {number(2), number(3), number(4)};
  }
  return found;
}

// The seven extensions as our query sees them agree with xdpyinfo: the
// numbers of their requests, events and errors on this server.
TEST(X11Connection, FindsTheExtensionsAsXdpyinfoDoes) {
  qor_test::xvfb_server server({640, 480, {}});
  server.make_default();
  const x11::connection x;
  EXPECT_EQ(x.screen().width_in_pixels, 640);
  EXPECT_EQ(x.screen().height_in_pixels, 480);
  const auto expected = xdpyinfo_extensions(server);
  for (const extension which : kAll) {
    SCOPED_TRACE(x11::extension_name(which));
    const x11::extension_info& info = x.extensions()[which];
    ASSERT_TRUE(info.present);
    const auto found = expected.find(x11::extension_name(which));
    ASSERT_NE(found, expected.end());
    EXPECT_EQ(info.major_opcode, found->second[0]);
    EXPECT_EQ(info.first_event, found->second[1]);
    EXPECT_EQ(info.first_error, found->second[2]);
    EXPECT_GT(info.major_version + info.minor_version, 0u);
  }
  // Monitors need RANDR 1.5.
  const x11::extension_info& randr = x.extensions()[extension::randr];
  EXPECT_TRUE(randr.major_version > 1 || (randr.major_version == 1 && randr.minor_version >= 5));
}

// An extension the server lacks is absent, the others stay usable, and a
// handler for its events cannot be registered.
TEST(X11Connection, AnExtensionTheServerLacksIsAbsent) {
  struct lacking_case {
    const char* server_name;
    extension which;
  };
  const lacking_case cases[] = {{"DAMAGE", extension::damage},
                                {"MIT-SHM", extension::shm},
                                {"RANDR", extension::randr},
                                {"XTEST", extension::xtest},
                                {"MIT-SCREEN-SAVER", extension::screen_saver}};
  for (const lacking_case& c : cases) {
    SCOPED_TRACE(c.server_name);
    qor_test::xvfb_server server({640, 480, {"-extension", c.server_name}});
    server.make_default();
    x11::connection x;
    for (const extension which : kAll) {
      EXPECT_EQ(x.extensions().has(which), which != c.which) << x11::extension_name(which);
    }
    EXPECT_EQ(x.extensions()[c.which].first_event, 0);
    x11::event_loop loop(x);
    const std::string failure =
        qor_test::failure_of([&] { loop.on_extension_event(c.which, 0, [](const xcb_generic_event_t&) {}); });
    EXPECT_NE(failure.find(std::string("the X server lacks ") + c.server_name), std::string::npos) << failure;
  }
}

// No server, or a server that refuses our credentials: the connection
// throws and says which display.
TEST(X11Connection, ThrowsWhenItCannotConnect) {
  qor_test::xvfb_server server({640, 480, {}});
  struct failing_case {
    const char* name;
    std::string display;
    std::string authority;
  };
  const failing_case cases[] = {
      {"no server", ":65535", server.auth_file()},
      {"no cookie", server.display(), "/dev/null"},
      {"bad name", "no display here", server.auth_file()},
  };
  for (const failing_case& c : cases) {
    SCOPED_TRACE(c.name);
    ::setenv("XAUTHORITY", c.authority.c_str(), 1);
    const std::string failure = qor_test::failure_of([&] { x11::connection x(c.display); });
    EXPECT_NE(failure.find("cannot open the display \"" + c.display + "\""), std::string::npos) << failure;
  }
}

}  // namespace
