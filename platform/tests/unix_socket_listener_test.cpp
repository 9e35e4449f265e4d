#include "norvale/platform/unix_socket_listener.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "norvale/platform/testing/temporary_folder.hpp"
#include "norvale/platform/unix_socket.hpp"

namespace norvale::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

mode_t modeOf(const fs::path& path) {
    struct stat status{};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// A path of exactly `bytes` bytes for a socket in `folder`.
std::string pathOfLength(const fs::path& folder, std::size_t bytes) {
    const std::string base = folder.string() + "/";
    return base + std::string(bytes - base.size(), 's');
}

TEST(SocketFolderTest, MissingFoldersAreMadeWithMode0755WhateverTheUmask) {
    testing::TemporaryFolder root;
    const mode_t previous = ::umask(077);
    const auto folder = openSocketFolder((root / "run/norvale").string());
    ::umask(previous);
    ASSERT_TRUE(folder.has_value()) << folder.error().message;
    EXPECT_EQ(modeOf(root / "run"), 0755u);
    EXPECT_EQ(modeOf(root / "run/norvale"), 0755u);
}

TEST(SocketFolderTest, ExistingFoldersAreUsedUnchangedOnlyWhenNobodyElseCanChangeThem) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"private", [](const fs::path& p) { fs::create_directory(p); ::chmod(p.c_str(), 0700); }, true},
        {"sticky and open to all", [](const fs::path& p) { fs::create_directory(p); ::chmod(p.c_str(), 01777); }, true},
        {"group-writable", [](const fs::path& p) { fs::create_directory(p); ::chmod(p.c_str(), 0775); }, false},
        {"writable by others", [](const fs::path& p) { fs::create_directory(p); ::chmod(p.c_str(), 0757); }, false},
        {"a link to a good folder",
         [](const fs::path& p) {
             fs::create_directory(p.string() + "-real");
             ::chmod((p.string() + "-real").c_str(), 0755);
             fs::create_directory_symlink(p.string() + "-real", p);
         },
         false},
        {"a plain file", [](const fs::path& p) { std::ofstream(p) << "x"; }, false},
    };
    for (const auto& c : cases) {
        testing::TemporaryFolder root;
        const fs::path folder = root / "sock";
        c.make(folder);
        const mode_t before = modeOf(folder);
        const auto opened = openSocketFolder(folder.string());
        EXPECT_EQ(opened.has_value(), c.accepted) << c.name;
        if (!opened) {
            EXPECT_EQ(opened.error().kind, ListenError::Kind::folderInsecure) << c.name;
            EXPECT_EQ(opened.error().message, "insecure socket directory " + folder.string()) << c.name;
        }
        EXPECT_EQ(modeOf(folder), before) << c.name;
    }
}

TEST(SocketFolderTest, AFolderOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the folder away";
    testing::TemporaryFolder root;
    const fs::path folder = root / "sock";
    fs::create_directory(folder);
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    const auto opened = openSocketFolder(folder.string());
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().kind, ListenError::Kind::folderInsecure);
}

TEST(UnixListenerTest, ListensOnAPathOfAtMost103Bytes) {
    testing::TemporaryFolder root;
    const auto longest = pathOfLength(root.path(), 103);
    const auto listener = UnixListener::listen(longest, 4);
    ASSERT_TRUE(listener.has_value());
    EXPECT_TRUE(connectUnixStream(longest, Clock::now() + 1s).has_value());

    const auto tooLong = UnixListener::listen(pathOfLength(root.path(), 104), 4);
    ASSERT_FALSE(tooLong.has_value());
    EXPECT_EQ(tooLong.error().kind, ListenError::Kind::pathTooLong);
}

TEST(UnixListenerTest, ReplacesAStaleFileOpensTheSocketToAllAndRemovesItAgain) {
    testing::TemporaryFolder root;
    const auto path = root / "vantor.sock";
    std::ofstream(path) << "stale";
    const auto listener = UnixListener::listen(path.string(), 4);
    ASSERT_TRUE(listener.has_value());

    struct stat status{};
    ASSERT_EQ(::lstat(path.c_str(), &status), 0);
    EXPECT_TRUE(S_ISSOCK(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0666u);

    listener->removeSocketFile();
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
}

TEST(UnixListenerTest, AnInsecureFolderLeavesNothingListening) {
    testing::TemporaryFolder root;
    fs::create_directory(root / "open");
    ::chmod((root / "open").c_str(), 0777);
    const auto listener = UnixListener::listen((root / "open/vantor.sock").string(), 4);
    ASSERT_FALSE(listener.has_value());
    EXPECT_EQ(listener.error().message, "insecure socket directory " + (root / "open").string());
    EXPECT_FALSE(fs::exists(root / "open/vantor.sock"));
}

TEST(UnixListenerTest, ShutdownWakesAThreadWaitingInAccept) {
    testing::TemporaryFolder root;
    const auto listener = UnixListener::listen((root / "s.sock").string(), 4);
    ASSERT_TRUE(listener.has_value());
    auto waiting = std::async(std::launch::async, [&] { return listener->accept(); });
    EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
    listener->shutdown();
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
    const auto accepted = waiting.get();
    ASSERT_FALSE(accepted.has_value());
    EXPECT_EQ(accepted.error(), EINVAL);
}

TEST(UnixListenerTest, AcceptedConnectionsKnowTheirPeerAndNeverBlockASend) {
    testing::TemporaryFolder root;
    const auto path = (root / "s.sock").string();
    const auto listener = UnixListener::listen(path, 4);
    ASSERT_TRUE(listener.has_value());
    auto client = connectUnixStream(path, Clock::now() + 1s);
    ASSERT_TRUE(client.has_value());
    auto accepted = listener->accept();
    ASSERT_TRUE(accepted.has_value());

    const auto peer = peerCredentials(*accepted);
    ASSERT_TRUE(peer.has_value());
    EXPECT_EQ(peer->uid, ::geteuid());
    EXPECT_EQ(peer->pid, ::getpid());

    // The client never reads: a send that does not wait takes what fits and returns.
    const std::string huge(8 << 20, 'x');
    const std::size_t sent = sendWithoutWaiting(*accepted, huge);
    EXPECT_GT(sent, 0u);
    EXPECT_LT(sent, huge.size());
}

}  // namespace
}  // namespace norvale::platform
