#pragma once
// Test support: a headless Chromium with the test extension loaded and the native host registered
// in its own temporary profile. Chromium runs in a process group of its own, with its output kept
// in a file; whatever is left of the group is killed when the owner goes.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "norvale/contracts/lumisk_channels.hpp"
#include "norvale/platform/testing/spawned_process.hpp"
#include "norvale/platform/testing/temporary_folder.hpp"
#include "support/host_process.hpp"

namespace norvale::browser::testing {

// The test extension's id, which its fixed public key ("key" in its manifest) determines.
inline constexpr std::string_view testExtensionId = "eklmlhgmaomcnemfokoalgohalhfmcpa";

// The first `chromium` on the search path; none when it is not installed.
inline std::optional<std::filesystem::path> findChromium() {
    const char* path = ::getenv("PATH");
    std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= folders.size()) {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        const std::filesystem::path candidate = std::filesystem::path(folders.substr(start, end - start)) / "chromium";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

// The manifest by which the browser finds the host: an absolute path, origins ending in "/".
inline std::string hostManifest(const std::filesystem::path& host) {
    return R"({"name":")" + std::string(contracts::LumiskNativeMessaging::hostName) +
           R"(","description":"Norvale web filter","path":")" + host.string() +
           R"(","type":"stdio","allowed_origins":["chrome-extension://)" + std::string(testExtensionId) + R"(/"]})";
}

struct ChromiumOptions {
    std::filesystem::path chromium;
    std::filesystem::path extension;         // the unpacked extension's folder, copied into `folder`
    std::filesystem::path host;              // the host executable the manifest names
    std::filesystem::path folder;            // holds the profile, the extension and the output
    std::vector<std::string> environment;    // the browser's (and so the host's) environment
    std::optional<uid_t> uid{};              // run as this account; needs root
    std::optional<gid_t> gid{};              // with this group (and no others); with `uid`
};

class ChromiumBrowser {
public:
    explicit ChromiumBrowser(ChromiumOptions options) : options_(std::move(options)) {
        namespace fs = std::filesystem;
        const fs::path profile = options_.folder / "profile";
        const fs::path extension = options_.folder / "extension";
        fs::create_directories(profile / "NativeMessagingHosts");
        fs::create_directories(options_.folder / "home");
        fs::copy(options_.extension, extension, fs::copy_options::recursive);
        std::ofstream(profile / "NativeMessagingHosts" /
                      (std::string(contracts::LumiskNativeMessaging::hostName) + ".json"))
            << hostManifest(options_.host);
        if (options_.uid) {
            const gid_t group = options_.gid.value_or(*options_.uid);
            for (const auto& entry : fs::recursive_directory_iterator(options_.folder)) {
                (void)::lchown(entry.path().c_str(), *options_.uid, group);
            }
            (void)::chown(options_.folder.c_str(), *options_.uid, group);
        }

        std::vector<std::string> arguments = {options_.chromium.string(),
                                              "--headless",
                                              "--no-sandbox",
                                              "--disable-gpu",
                                              "--no-first-run",
                                              "--user-data-dir=" + profile.string(),
                                              "--load-extension=" + extension.string(),
                                              "about:blank"};
        outputFile_ = options_.folder / "chromium-output.txt";
        start(arguments);
    }

    ~ChromiumBrowser() {
        end();
        if (pid_ > 0) ::kill(-pid_, SIGKILL);  // the group: whatever Chromium left behind
    }
    ChromiumBrowser(const ChromiumBrowser&) = delete;
    ChromiumBrowser& operator=(const ChromiumBrowser&) = delete;

    pid_t pid() const { return pid_; }

    // Ends the browser by its pid (SIGTERM, then SIGKILL when it does not go) and reaps it.
    void end() {
        if (pid_ <= 0 || reaped_) return;
        ::kill(pid_, SIGTERM);
        if (!awaitExit()) {
            ::kill(pid_, SIGKILL);
            awaitExit();
        }
    }

    // What Chromium printed, for a failure's message.
    std::string output() const { return platform::testing::TemporaryFolder::read(outputFile_); }

private:
    void start(std::vector<std::string>& arguments) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);

        std::vector<std::string> command = arguments;
        if (options_.uid) {
            // setpriv drops to the account, its group and no other groups before Chromium starts.
            const std::string user = std::to_string(*options_.uid);
            const std::string group = std::to_string(options_.gid.value_or(*options_.uid));
            command = {"/usr/bin/setpriv", "--reuid=" + user, "--regid=" + group, "--clear-groups", "--"};
            command.insert(command.end(), arguments.begin(), arguments.end());
        }
        std::vector<char*> argv;
        for (auto& argument : command) argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::vector<std::string> environment = options_.environment;
        std::vector<char*> envp;
        for (auto& variable : environment) envp.push_back(variable.data());
        envp.push_back(nullptr);
        const int failed = ::posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (failed != 0) throw std::runtime_error("cannot start " + command[0]);
    }

    bool awaitExit() {
        return platform::testing::SpawnedProcess::awaitCondition([&] {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
            reaped_ = true;
            return true;
        });
    }

    ChromiumOptions options_;
    std::filesystem::path outputFile_;
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// The pids of running processes of `executable` whose environment holds `marker` ("NAME=value").
inline std::vector<pid_t> runningHosts(const std::filesystem::path& executable, const std::string& marker) {
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code linkError;
        if (std::filesystem::read_symlink(entry.path() / "exe", linkError) != executable) continue;
        std::ifstream in(entry.path() / "environ", std::ios::binary);
        std::string variable;
        while (std::getline(in, variable, '\0')) {
            if (variable == marker) {
                found.push_back(static_cast<pid_t>(std::stol(name)));
                break;
            }
        }
    }
    return found;
}

}  // namespace norvale::browser::testing
