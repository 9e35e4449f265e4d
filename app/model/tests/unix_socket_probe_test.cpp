#include "model/unix_socket_probe.hpp"

#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "norvale/platform/testing/temporary_folder.hpp"
#include "norvale/platform/unique_fd.hpp"

namespace norvale::app {
namespace {

// A Unix stream socket listening at `path`.
platform::UniqueFd listenOnSocketProbeTarget(const std::string& path) {
    platform::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(socket.get(), 8) != 0) {
        ADD_FAILURE() << "cannot listen at " << path;
    }
    return socket;
}

// The socket `name` in `folder`, reached through "./" pieces in front of the name, `length` bytes long in all.
std::string paddedSocketPath(const std::filesystem::path& folder, const std::string& name, std::size_t length) {
    std::string path = folder.string() + "/";
    while (path.size() + 2 + name.size() <= length) path += "./";
    if (path.size() + name.size() < length) path.insert(path.size() - 1, "/");  // "//" resolves like "/"
    path += name;
    EXPECT_EQ(path.size(), length);
    return path;
}

TEST(UnixSocketProbe, ReachesAListenerAndNothingElse) {
    const platform::testing::TemporaryFolder folder;
    const std::string path = (folder / "s.sock").string();
    EXPECT_FALSE(canConnectToSocket(path));  // nothing there yet
    const auto listener = listenOnSocketProbeTarget(path);
    EXPECT_TRUE(canConnectToSocket(path));
    EXPECT_FALSE(canConnectToSocket(folder.write("plain", "not a socket").string()));
    EXPECT_FALSE(canConnectToSocket(""));
}

TEST(UnixSocketProbe, APathThatDoesNotFitTheSocketAddressIsNeverConnectedTo) {
    const platform::testing::TemporaryFolder folder;
    const auto listener = listenOnSocketProbeTarget((folder / "s.sock").string());
    constexpr std::size_t room = sizeof(sockaddr_un{}.sun_path);  // with the terminating zero
    // Both paths lead to the listener; only the one that fits with its zero is tried.
    EXPECT_TRUE(canConnectToSocket(paddedSocketPath(folder.path(), "s.sock", room - 1)));
    EXPECT_FALSE(canConnectToSocket(paddedSocketPath(folder.path(), "s.sock", room)));
    EXPECT_FALSE(canConnectToSocket(paddedSocketPath(folder.path(), "s.sock", room + 40)));
}

}  // namespace
}  // namespace norvale::app
