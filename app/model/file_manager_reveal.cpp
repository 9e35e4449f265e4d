#include "model/file_manager_reveal.hpp"

#include <utility>

#include "norvale/contracts/url.hpp"

namespace norvale::app {

DesktopFileManagerReveal::DesktopFileManagerReveal(std::shared_ptr<platform::ProgramRunner> runner, Programs programs)
    : runner_(std::move(runner)), programs_(std::move(programs)) {}

std::shared_ptr<FileManagerReveal> DesktopFileManagerReveal::live() {
    return std::make_shared<DesktopFileManagerReveal>(std::make_shared<platform::SpawningProgramRunner>());
}

std::string DesktopFileManagerReveal::fileUri(const std::filesystem::path& item) {
    return "file://" + contracts::percentEncoded(item.string(), "/");
}

void DesktopFileManagerReveal::showItem(const std::filesystem::path& item, std::stop_token stop) {
    if (stop.stop_requested()) return;
    const auto asked = runner_->run(programs_.dbusSend,
                                    {"--session", "--print-reply", "--reply-timeout=5000",
                                     "--dest=org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                     "org.freedesktop.FileManager1.ShowItems", "array:string:" + fileUri(item),
                                     "string:"},
                                    callLimit, stop);
    if (asked && asked->succeeded()) return;
    // A call that failed because it was stopped has nobody left to show the folder to.
    if (stop.stop_requested()) return;
    // The folder alone still puts the file in front of the parent. Whether a handler was found is
    // not known here, and there is nothing more to try.
    (void)runner_->run(programs_.setsid, {"--fork", programs_.xdgOpen.string(), item.parent_path().string()},
                       callLimit, stop);
}

}  // namespace norvale::app
