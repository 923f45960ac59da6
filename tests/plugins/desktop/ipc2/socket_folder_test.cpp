// Where the sockets live and what a server or link accepts to find there: a
// folder only we can enter, and in it only socket files of ours.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/exception.h"
#include "ipc2/ipc2.h"
#include "ipc2/link_fixture.h"
#include "ipc2/pipe_server.h"
#include "ipc2/socket_link.h"
#include "support/env_scope.h"
#include "support/test_files.h"
#include "tls/log_capture.h"

namespace {

using ipc2_test::served_folder;
using qor_test::env_scope;

// Runs the server and link entry points against real folders and files with chosen modes, owners
// and types, and checks whether each is accepted, replaced or refused. First comes the choice
// between the runtime folder and the caller's fallback, then the folder checks shared by both
// ends, then the socket file itself. Cases that need a foreign owner give files to this uid, which
// takes root; other runs skip them or put a plain case in their place. Environment and file mode
// mask belong to the whole process, so scope objects hold those changes for the length of a case.
constexpr uid_t nobody = 65534;

// Binds a socket file at path and leaves it behind, as a dead server would.
void leave_socket_file(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // copy writes no terminator; the zeroed address supplies it, and the last byte is kept free for
  // it.
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  // bind creates the file, and closing the descriptor does not remove it, so a name remains with
  // nobody listening.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

bool running_as_root() { return ::geteuid() == 0; }

// Folders that must never hold our sockets, each made inside a test folder.
struct bad_folder {
  const char* name;
  bool needs_root;
  std::function<std::string(const qor_test::temp_folder&)> make;
};

// The modes are set by chmod after mkdir because mkdir's mode is cut by the mask, while chmod's is
// taken as given: 0770 stays 0770 even under a mask of 022.
const std::vector<bad_folder>& bad_folders() {
  static const std::vector<bad_folder> cases = {
      {"open to others", false,
       [](const qor_test::temp_folder& t) {
         ::mkdir(t.file("d").c_str(), 0700);
         ::chmod(t.file("d").c_str(), 0755);
         return t.file("d");
       }},
      {"group-writable", false,
       [](const qor_test::temp_folder& t) {
         ::mkdir(t.file("d").c_str(), 0700);
         ::chmod(t.file("d").c_str(), 0770);
         return t.file("d");
       }},
      {"another user's", true,
       [](const qor_test::temp_folder& t) {
         ::mkdir(t.file("d").c_str(), 0700);
         // The mode stays 0700, so the owner is the only thing wrong with this folder.
         EXPECT_EQ(::chown(t.file("d").c_str(), nobody, nobody), 0);
         return t.file("d");
       }},
      {"a link to a private folder", false,
       [](const qor_test::temp_folder& t) {
         ::mkdir(t.file("real").c_str(), 0700);
         // The target would pass by itself, being ours and 0700, so a check that followed the link
         // would wrongly accept it.
         EXPECT_EQ(::symlink(t.file("real").c_str(), t.file("d").c_str()), 0);
         return t.file("d");
       }},
      {"a file", false,
       [](const qor_test::temp_folder& t) {
         qor_test::write_file(t.file("d"), "");
         return t.file("d");
       }},
  };
  return cases;
}

TEST(Ipc2SocketFolder, RuntimeFolderIsUsedWhenItIsOurs) {
  qor_test::temp_folder runtime;
  env_scope xdg("XDG_RUNTIME_DIR", runtime.path().c_str());
  // A mkdir with 0700 under mask 0777 gives mode 0, so the 0700 expected below cannot come from
  // mkdir alone. The folder is removed after each pass so that the next mask meets a fresh
  // creation.
  for (mode_t mask : {mode_t{0}, mode_t{077}, mode_t{0777}}) {
    SCOPED_TRACE(mask);
    qor_test::umask_scope umask(mask);
    EXPECT_EQ(vopa::ipc2::private_socket_folder("/nonexistent/fallback"),
              runtime.file("qortesna"));
    EXPECT_EQ(qor_test::mode_of(runtime.file("qortesna")), 0700u);
    ::rmdir(runtime.file("qortesna").c_str());
  }
}

TEST(Ipc2SocketFolder, FallbackIsUsedWithoutAUsableRuntimeFolder) {
  qor_test::temp_folder t;
  ::mkdir(t.file("foreign").c_str(), 0700);
  const bool root = running_as_root();
  if (root) {
    EXPECT_EQ(::chown(t.file("foreign").c_str(), nobody, nobody), 0);
  }
  // Without root no foreign folder can be made, so the last entry repeats the unset case.
  const std::vector<std::optional<std::string>> runtimes = {
      std::nullopt, std::string(), std::string("relative/path"), t.file("missing"),
      root ? std::optional<std::string>(t.file("foreign")) : std::nullopt};
  for (const auto& runtime : runtimes) {
    SCOPED_TRACE(runtime.value_or("(unset)"));
    env_scope xdg("XDG_RUNTIME_DIR", runtime ? runtime->c_str() : nullptr);
    qor_test::umask_scope umask(077);
    // The first pass creates the instance folder; later passes find it there and must accept it
    // again.
    EXPECT_EQ(vopa::ipc2::private_socket_folder(t.file("instance")), t.file("instance"));
    EXPECT_EQ(qor_test::mode_of(t.file("instance")), 0700u);
  }
}

TEST(Ipc2SocketFolder, FoldersNotPrivateAreRefused) {
  env_scope xdg("XDG_RUNTIME_DIR", nullptr);
  for (const bad_folder& c : bad_folders()) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && !running_as_root()) continue;
    qor_test::temp_folder t;
    const std::string folder = c.make(t);
    EXPECT_THROW(vopa::ipc2::private_socket_folder(folder), vopa::exception);

    // Neither end works in such a folder, and the server leaves nothing there.
    auto* r = new ipc2_test::recording_receiver(vopa::executor::immediate());
    vopa::refc_obj<vopa::ipc2::receiver> held(r);
    // The last argument selects how failure is reported: null when false, an exception when true.
    EXPECT_EQ(vopa::ipc2::create_server(folder, "peer", held, false), nullptr);
    EXPECT_THROW(vopa::ipc2::create_server(folder, "peer", held, true), vopa::exception);
    EXPECT_NE(::access((folder + "/peer.ipc").c_str(), F_OK), 0);
    EXPECT_EQ(vopa::ipc2::connect(folder, "peer", 0), nullptr);
  }
  // A folder that cannot be made.
  EXPECT_THROW(vopa::ipc2::private_socket_folder("/nonexistent/instance"), vopa::exception);
}

// The socket file is the owner's alone, whatever the file mode mask.
TEST(Ipc2SocketFolder, SocketFileIsOwnerOnly) {
  // bind creates the file as 0777 less the mask: 0777, 0755 and 0 for these three. None is 0600,
  // so the mode has to be set apart from the mask.
  for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0777}}) {
    SCOPED_TRACE(mask);
    served_folder served(new ipc2_test::recording_receiver(vopa::executor::immediate()),
                         served_folder::peer::this_process, mask);
    EXPECT_EQ(qor_test::mode_of(served.socket_path()), 0600u);
  }
}

// Whatever someone left at the socket's name is replaced by our socket, and
// a link's target is never written through.
TEST(Ipc2SocketFolder, SquattedNameDoesNotBlockTheServer) {
  const struct {
    const char* name;
    std::function<void(const qor_test::temp_folder&, const std::string&)> squat;
  } cases[] = {
      {"a file", [](const qor_test::temp_folder&,
                    const std::string& at) { qor_test::write_file(at, "squatter"); }},
      {"a link", [](const qor_test::temp_folder& t,
                    const std::string& at) {
         qor_test::write_file(t.file("target"), "keep");
         // A fatal assertion here leaves only this lambda; the case itself runs on.
         ASSERT_EQ(::symlink(t.file("target").c_str(), at.c_str()), 0);
       }},
      {"a dead socket", [](const qor_test::temp_folder&,
                           const std::string& at) { leave_socket_file(at); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qor_test::temp_folder t;
    const std::string path = t.file("peer.ipc");
    c.squat(t, path);
    // lchown changes the link itself and not its target, so as root the squatter is foreign in
    // every case.
    if (running_as_root()) ::lchown(path.c_str(), nobody, nobody);

    auto* r = new ipc2_test::recording_receiver(vopa::executor::immediate());
    vopa::ipc2::ipc2_pipe_server* server =
        vopa::ipc2::create_server(t.path(), "peer", vopa::refc_obj<vopa::ipc2::receiver>(r), false);
    ASSERT_NE(server, nullptr);
    vopa::ipc2::expect_peer(server, ::getpid());
    // lstat does not follow links, so a squatting link still in place would show as a link.
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());

    vopa::ipc2::ipc2_socket_link* link = vopa::ipc2::connect(t.path(), "peer", 0);
    ASSERT_NE(link, nullptr);
    EXPECT_TRUE(vopa::ipc2::send(link, vopa::netbuf::from_string("through"), true));
    EXPECT_TRUE(r->wait_for_messages(1));
    // The link must end before the stop: on the immediate executor the server's thread is busy
    // reading this connection and removes its file only after that.
    vopa::ipc2::destroy(link);
    EXPECT_TRUE(r->wait_for_broken(1));
    vopa::ipc2::stop_server(server);
    EXPECT_TRUE(qor_test::wait_until([&] { return ::access(path.c_str(), F_OK) != 0; },
                                     ipc2_test::limit));
    // Only the link case made a target; its text shows that nothing was written through the link.
    if (::access(t.file("target").c_str(), F_OK) == 0) {
      EXPECT_EQ(qor_test::read_file(t.file("target")), "keep");
    }
  }
}

// A link connects only to a socket file of ours; anything else is logged and
// refused, or thrown with connect_throw.
TEST(Ipc2SocketFolder, ConnectRefusesWhatIsNotOurSocket) {
  served_folder served;
  const std::string& folder = served.folder.path();
  qor_test::write_file(served.folder.file("file.ipc"), "");
  // The link leads to the live socket, so following it would connect; the refusal has to come from
  // the link itself.
  ASSERT_EQ(::symlink(served.socket_path().c_str(), served.folder.file("link.ipc").c_str()), 0);
  std::vector<std::string> refused = {"missing", "file", "link"};
  if (running_as_root()) {
    leave_socket_file(served.folder.file("foreign.ipc"));
    ASSERT_EQ(::chown(served.folder.file("foreign.ipc").c_str(), nobody, nobody), 0);
    refused.push_back("foreign");
  }
  log_capture log;
  for (const std::string& name : refused) {
    SCOPED_TRACE(name);
    EXPECT_EQ(vopa::ipc2::connect(folder, name, 0), nullptr);
    EXPECT_THROW(vopa::ipc2::connect(folder, name, vopa::ipc2::connect_throw), vopa::exception);
  }
  // Both forms of the call log a line, the throwing one too: three names give 6 lines, and four as
  // root give 8.
  EXPECT_EQ(log.matching("ipcv2::connection: failed with error").size(), 2 * refused.size());
  EXPECT_TRUE(served.receiver->messages().empty());
  EXPECT_EQ(served.receiver->broken_count(), 0);

  // The real socket still takes a link.
  vopa::ipc2::ipc2_socket_link* link = vopa::ipc2::connect(folder, served.name, 0);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->path(), served.socket_path());
  vopa::ipc2::destroy(link);
}

}  // namespace
