#pragma once
// Shows a file in the desktop's file manager, selected, so that the parent can find it (and drag it
// where it is needed). The file manager is asked over the session bus; when none answers there, the
// file's folder is opened with the desktop's default handler.

#include <chrono>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>

#include "norvale/platform/program_runner.hpp"

namespace norvale::app {

class FileManagerReveal {
public:
    virtual ~FileManagerReveal() = default;
    // Blocks while the file manager is asked (a few seconds at most): call it off the UI thread.
    // A stop requested on `stop` ends it at once and quietly, showing nothing more.
    virtual void showItem(const std::filesystem::path& item, std::stop_token stop = {}) = 0;
};

// The programs a DesktopFileManagerReveal starts; tests put fakes in their place.
struct DesktopFileManagerPrograms {
    std::filesystem::path dbusSend = "/usr/bin/dbus-send";
    std::filesystem::path setsid = "/usr/bin/setsid";
    std::filesystem::path xdgOpen = "/usr/bin/xdg-open";
};

// "org.freedesktop.FileManager1.ShowItems" through dbus-send, waiting for the reply; when that
// fails (no session bus, no file manager serving the interface), `setsid --fork xdg-open <folder>`.
// Every program gets its words from an argument list; no shell reads them. A stop kills the program
// under way, and nothing is started after it.
class DesktopFileManagerReveal final : public FileManagerReveal {
public:
    using Programs = DesktopFileManagerPrograms;

    static constexpr std::chrono::milliseconds callLimit{10'000};

    explicit DesktopFileManagerReveal(std::shared_ptr<platform::ProgramRunner> runner, Programs programs = {});

    // A reveal over real process starts.
    static std::shared_ptr<FileManagerReveal> live();

    void showItem(const std::filesystem::path& item, std::stop_token stop = {}) override;

    // The "file://" URI of an absolute path, every byte other than unreserved ones and "/"
    // percent-encoded (so no comma can split dbus-send's array).
    static std::string fileUri(const std::filesystem::path& item);

private:
    std::shared_ptr<platform::ProgramRunner> runner_;
    Programs programs_;
};

}  // namespace norvale::app
