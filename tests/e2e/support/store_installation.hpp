#pragma once
// End-to-end support: an app as a sandboxed-app store installs it for the whole machine, and the
// command line that runs it as the store does. The app's files lie under
// /var/lib/flatpak/app/<id>/x86_64/stable/<commit>/files and its runtime's under
// /var/lib/flatpak/runtime/<runtime id>/x86_64/<branch>/<commit>/files, all root's and written by
// root alone. The runtime holds a system program with the C library and the loader it needs, in
// the runtime's own bin/ and lib/ (lib64/ holds the loader's link, as on the system); the app's
// program is a copy of that program in the app's bin/. bubblewrap runs them for a child,
// unprivileged in a user namespace of the child's, with the app's files at /app and the runtime's
// at /usr, as the store does.
//
// Everything made under /var/lib/flatpak is removed when the owner goes, even when the test fails,
// and so are the folders on the way that were not there before (/var/lib/flatpak itself among them).

#include <exception>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "child_reachable.hpp"
#include "program_run.hpp"

namespace norvale::e2e {

class StoreInstallation {
public:
    static constexpr const char* root = "/var/lib/flatpak";
    static constexpr const char* bubblewrap = "/usr/bin/bwrap";
    // What the runtime holds: the system program it offers, with its C library and loader.
    static constexpr const char* systemProgram = "/usr/bin/sleep";
    static constexpr const char* cLibrary = "/lib/x86_64-linux-gnu/libc.so.6";
    static constexpr const char* loader = "/lib64/ld-linux-x86-64.so.2";

    // Installs an app whose program is called `appProgram` and the runtime it runs on. error()
    // says what went wrong, when something did; what was made by then goes with the owner all the
    // same.
    explicit StoreInstallation(std::string appProgram) : appProgram_(std::move(appProgram)) {
        try {
            install();
        } catch (const std::exception& failure) {
            error_ = failure.what();
        }
    }

    ~StoreInstallation() {
        std::error_code ignored;
        for (const auto& tree : madeTrees_) std::filesystem::remove_all(tree, ignored);
        for (auto folder = madeFolders_.rbegin(); folder != madeFolders_.rend(); ++folder) {
            std::filesystem::remove(*folder, ignored);
        }
    }

    StoreInstallation(const StoreInstallation&) = delete;
    StoreInstallation& operator=(const StoreInstallation&) = delete;

    // Empty when everything is in place.
    const std::string& error() const { return error_; }
    const std::filesystem::path& appFiles() const { return appFiles_; }
    const std::filesystem::path& runtimeFiles() const { return runtimeFiles_; }
    // The app's program and the runtime's system program as the sandbox shows them.
    std::filesystem::path appProgramInside() const { return std::filesystem::path("/app/bin") / appProgram_; }
    static std::filesystem::path systemProgramInside() { return systemProgram; }

    // The arguments of bubblewrap that run `command` (its program as the sandbox shows it, then its
    // arguments) as the store runs the app: the app at /app, the runtime at /usr with the usual
    // links to it, a /proc of the sandbox's own processes and a /dev. `binds` come after those,
    // so that they can lay a file over one of the app's or the runtime's.
    std::vector<std::string> sandboxArguments(const std::vector<std::string>& binds,
                                              const std::vector<std::string>& command) const {
        std::vector<std::string> arguments = {"--unshare-user", "--unshare-pid", "--die-with-parent",
                                              "--ro-bind", appFiles_.string(), "/app",
                                              "--ro-bind", runtimeFiles_.string(), "/usr",
                                              "--symlink", "usr/lib", "/lib",
                                              "--symlink", "usr/lib64", "/lib64",
                                              "--symlink", "usr/bin", "/bin",
                                              "--proc", "/proc", "--dev", "/dev", "--chdir", "/"};
        arguments.insert(arguments.end(), binds.begin(), binds.end());
        arguments.insert(arguments.end(), command.begin(), command.end());
        return arguments;
    }

private:
    void install() {
        namespace fs = std::filesystem;
        for (const fs::path& folder : {fs::path(root), fs::path(root) / "app", fs::path(root) / "runtime"}) {
            if (fs::exists(folder)) continue;
            fs::create_directory(folder);
            madeFolders_.push_back(folder);
            openToEveryone(folder);
        }
        madeTrees_ = {fs::path(root) / "app" / generatedName("com.example.Clock"),
                      fs::path(root) / "runtime" / generatedName("com.example.Platform")};
        appFiles_ = madeTrees_[0] / "x86_64/stable" / hexCommit() / "files";
        runtimeFiles_ = madeTrees_[1] / "x86_64/23.08" / hexCommit() / "files";

        const fs::path libraries = runtimeFiles_ / "lib/x86_64-linux-gnu";
        const std::pair<fs::path, fs::path> copies[] = {
            {systemProgram, runtimeFiles_ / "bin" / fs::path(systemProgram).filename()},
            {cLibrary, libraries / fs::path(cLibrary).filename()},
            {loader, libraries / fs::path(loader).filename()},
            {systemProgram, appFiles_ / "bin" / appProgram_},
        };
        for (const auto& [from, to] : copies) placeRootsCopy(from, to);
        // Programs name their loader by its lib64/ path, which leads to the one among the libraries.
        const fs::path loaderLink = runtimeFiles_ / "lib64" / fs::path(loader).filename();
        fs::create_directory(loaderLink.parent_path());
        openToEveryone(loaderLink.parent_path());
        fs::create_symlink(fs::path("../lib/x86_64-linux-gnu") / fs::path(loader).filename(), loaderLink);
    }

    // 64 hex digits, as a store names the commit of what it installed.
    static std::string hexCommit() {
        static constexpr char digits[] = "0123456789abcdef";
        std::random_device random;
        std::string commit;
        for (int i = 0; i < 64; ++i) commit += digits[random() % 16];
        return commit;
    }

    // Copies the file `from` (its links followed) to `to` for everyone to read and run, making the
    // folders on the way as root's that everyone may list.
    static void placeRootsCopy(const std::filesystem::path& from, const std::filesystem::path& to) {
        namespace fs = std::filesystem;
        fs::create_directories(to.parent_path());
        // The folders from the app's or the runtime's own folder down were made here; the umask
        // must not leave one of them writable by others.
        for (fs::path folder = to.parent_path(); folder.has_relative_path(); folder = folder.parent_path()) {
            openToEveryone(folder);
            if (folder.parent_path().parent_path() == root) break;
        }
        fs::copy_file(fs::canonical(from), to);
        openToEveryone(to);
    }

    std::string appProgram_;
    std::string error_;
    std::vector<std::filesystem::path> madeFolders_;  // /var/lib/flatpak and its app/ and runtime/, when made here
    std::vector<std::filesystem::path> madeTrees_;    // the app's and the runtime's folders
    std::filesystem::path appFiles_;
    std::filesystem::path runtimeFiles_;
};

}  // namespace norvale::e2e
