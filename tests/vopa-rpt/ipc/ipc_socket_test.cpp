/*
 * Checks how an IPC endpoint's name becomes a socket path and how the client and server ends are
 * opened on it. The other end is mostly a peer or socket made with plain system calls, so a fault
 * shared by both ends cannot hide. The outcomes differ in what they leave behind: a refused path
 * throws and leaves the descriptor at -1, while a failed system call returns false with errno set
 * and a descriptor the caller must close. The fixture points the socket folder at a temporary one,
 * which keeps the tests away from real endpoints.
 */
#include "ipc/ipc_socket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/exception.h"
#include "ipc_test_support.h"
#include "net/net_test_support.h"
#include "support/test_files.h"

namespace {

using ipc_test::sun_path_size;
using ipc_test::unix_peer;

// If fcntl fails it returns -1, which has every bit set, so a bad descriptor counts as not
// blocking.
bool is_blocking(int fd) { return (::fcntl(fd, F_GETFL) & O_NONBLOCK) == 0; }

using qor_test::umask_scope;

class IpcSocket : public net_test::descriptor_leak_test {
 protected:
  ipc_test::socket_folder_scope folder;
};

// Has a suite name of its own because a suite cannot mix TEST with TEST_F. Without the fixture no
// folder is redirected once the inner scope ends, so the last two lines see the default /tmp.
TEST(IpcSocketPath, BuildsTheEndpointsFileName) {
  qor_test::env_scope home("HOME", "/home/someone");
  {
    ipc_test::socket_folder_scope folder;
    EXPECT_EQ(ipc_priv::socket_path("qor_tesna_helper", false), folder.socket_of("qor_tesna_helper"));
    // The home folder wins over a redirected socket folder.
    EXPECT_EQ(ipc_priv::socket_path("qor_tesna_helper", true), "/home/someone/qor_tesna_helper.ipc");
  }
  EXPECT_EQ(ipc_priv::socket_path("qor_tesna_helper", false), "/tmp/qor_tesna_helper.ipc");
  EXPECT_EQ(ipc_priv::socket_path("qor_tesna_helper_1f", false), "/tmp/qor_tesna_helper_1f.ipc");
}

// A path the address cannot hold whole is refused before a socket exists:
// a cut path could name another endpoint's socket.
TEST_F(IpcSocket, PathTooLongThrowsBeforeAnySocketIsMade) {
  // On Linux the field holds 108 bytes, so 109 is the first length refused. With a 15-byte folder
  // path, the "/" and ".ipc" bring the fixed part to 20 bytes, and the name is 89 bytes long.
  for (std::size_t length : {sun_path_size + 1, std::size_t{300}}) {
    for (bool server : {false, true}) {
      SCOPED_TRACE(testing::Message() << "length " << length << (server ? " server" : " client"));
      std::string path;
      int fd = -1;
      try {
        ipc_priv::init_ipc_socket(path, folder.name_for_length(length), server, fd, false, false);
        ADD_FAILURE() << "no exception";
      } catch (const vopa::exception& e) {
        EXPECT_NE(std::string(e.what()).find("longer than " + std::to_string(sun_path_size)),
                  std::string::npos)
            << e.what();
      }
      EXPECT_EQ(fd, -1);
      // The path is handed back whole, not cut, although the call threw.
      EXPECT_EQ(path.size(), length);
    }
  }
}

TEST_F(IpcSocket, NulInTheNameThrows) {
  std::string path;
  int fd = -1;
  // The explicit length 3 keeps the NUL and the "b"; from the literal alone the string would end
  // after "a". The system ends a socket path at the first NUL, so such a name would reach another
  // endpoint's file.
  EXPECT_THROW(ipc_priv::init_ipc_socket(path, std::string("a\0b", 3), false, fd, false, false),
               vopa::exception);
  EXPECT_EQ(fd, -1);
}

// Up to the full field: sizeof(sun_path) bytes go in without a NUL.
TEST_F(IpcSocket, ClientConnectsUpToTheFullPathField) {
  // On Linux 40, 107 and 108 bytes: well short of the field, full with room for a closing NUL, and
  // full without one.
  for (std::size_t length : {std::size_t{40}, sun_path_size - 1, sun_path_size}) {
    SCOPED_TRACE(testing::Message() << "length " << length);
    const std::string name = folder.name_for_length(length);
    // The idle peer never accepts. The connect still succeeds, because the connection is queued in
    // the listener's backlog.
    unix_peer peer(folder.socket_of(name), unix_peer::idle);
    std::string path;
    int fd = -1;
    EXPECT_TRUE(ipc_priv::init_ipc_socket(path, name, false, fd, false, false))
        << std::strerror(errno);
    // Takes the descriptor before the ASSERT below, which would leave the test without closing it.
    net_test::unique_fd closer(fd);
    EXPECT_EQ(path, folder.socket_of(name));
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(is_blocking(fd));
    EXPECT_TRUE(peer.has_waiting_connection());
  }
}

TEST_F(IpcSocket, ClientWithoutListenerFailsWithTheSystemError) {
  const std::string stale = folder.socket_of("stale");
  ipc_test::make_stale_socket(stale);
  const struct {
    const char* name;
    // With no file at the path the connect gives ENOENT; a socket file that nobody listens on
    // gives ECONNREFUSED.
    int error;
  } cases[] = {{"missing", ENOENT}, {"stale", ECONNREFUSED}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path;
    int fd = -1;
    EXPECT_FALSE(ipc_priv::init_ipc_socket(path, c.name, false, fd, false, false));
    // Copied at once, since later library calls may change errno.
    const int error = errno;
    EXPECT_EQ(error, c.error) << std::strerror(error);
    EXPECT_GE(fd, 0) << "the caller closes the socket that was made";
    if (fd >= 0) ::close(fd);
  }
}

TEST_F(IpcSocket, ServerListensWithTheAskedPermissions) {
  // Under this mask both 0660 and 0666 would shrink to 0600, so a server that left the mode to the
  // mask would fail both rows.
  umask_scope mask(077);  // the permissions come from the server, not from the mask
  const struct {
    bool group_only;
    mode_t mode;
  } cases[] = {{true, 0660}, {false, 0666}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.group_only ? "group only" : "everyone");
    std::string path;
    int fd = -1;
    // In the second row the first row's file is still there, since closing a listener does not
    // remove its socket file.
    ASSERT_TRUE(ipc_priv::init_ipc_socket(path, "helper", true, fd, c.group_only, false))
        << std::strerror(errno);
    net_test::unique_fd listener(fd);
    struct stat info{};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, c.mode);
    EXPECT_TRUE(is_blocking(fd));

    net_test::unique_fd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address;
    const socklen_t length = ipc_test::make_address(path, address);
    ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
    // The listener blocks, but connect has returned, so a connection is already queued and accept4
    // does not wait.
    net_test::unique_fd accepted(::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC));
    EXPECT_GE(accepted.get(), 0);
  }
}

// In a folder the caller names, the server's file gets exactly the mode
// asked for, whatever the mask, and a client finds it there.
TEST_F(IpcSocket, ServerInAGivenFolderTakesTheGivenMode) {
  qor_test::temp_folder given;
  // On Linux bind alone would create the file with mode 0777 under the first mask and 0700 under
  // the second, so neither gives the 0600 asked for.
  for (mode_t mask : {mode_t{0}, mode_t{077}}) {
    SCOPED_TRACE(mask);
    umask_scope scope(mask);
    std::string path;
    int fd = -1;
    ASSERT_TRUE(ipc_priv::init_ipc_socket(path, given.path(), "private", true, fd, 0600))
        << std::strerror(errno);
    net_test::unique_fd listener(fd);
    EXPECT_EQ(path, given.file("private.ipc"));
    EXPECT_EQ(qor_test::mode_of(path), 0600u);

    std::string client_path;
    int client_fd = -1;
    EXPECT_TRUE(ipc_priv::init_ipc_socket(client_path, given.path(), "private", false, client_fd, 0))
        << std::strerror(errno);
    net_test::unique_fd client(client_fd);
    EXPECT_EQ(client_path, path);
  }
}

TEST_F(IpcSocket, ServerReplacesAStaleFile) {
  const std::string path = folder.socket_of("helper");
  // Bind refuses a path that already exists, whatever kind of file is there, so the server has to
  // remove the old one first.
  for (bool stale_is_socket : {false, true}) {
    SCOPED_TRACE(stale_is_socket ? "old socket" : "old plain file");
    ::unlink(path.c_str());
    if (stale_is_socket) {
      // The socket is closed at the end of this block, but its file stays behind.
      net_test::unique_fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      sockaddr_un address;
      const socklen_t length = ipc_test::make_address(path, address);
      ASSERT_EQ(::bind(s.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
    } else {
      qor_test::write_file(path, "left over");
    }
    std::string built;
    int fd = -1;
    EXPECT_TRUE(ipc_priv::init_ipc_socket(built, "helper", true, fd, false, false))
        << std::strerror(errno);
    net_test::unique_fd listener(fd);
    EXPECT_EQ(built, path);
    std::string client_path;
    int client = -1;
    // Connecting shows that the path now leads to the new listener; the old file, plain or socket,
    // would have refused.
    EXPECT_TRUE(ipc_priv::init_ipc_socket(client_path, "helper", false, client, false, false));
    net_test::unique_fd client_closer(client);
  }
}

TEST_F(IpcSocket, ServerInAMissingFolderFails) {
  ipc_priv::set_socket_folder(folder.path() + "/missing");
  std::string path;
  int fd = -1;
  EXPECT_FALSE(ipc_priv::init_ipc_socket(path, "helper", true, fd, false, false));
  EXPECT_EQ(errno, ENOENT);
  // The socket exists before bind fails on the missing folder, so the descriptor is valid and is
  // closed here.
  ASSERT_GE(fd, 0);
  ::close(fd);
}

}  // namespace
