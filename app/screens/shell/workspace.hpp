#pragma once
// The desktop as the screens use it: opening a link with its handler, starting the desktop's
// settings program and showing a file in the file manager. Everything the screens open goes through here, never straight to the toolkit,
// so tests can stand in for the desktop.

#include <filesystem>
#include <functional>
#include <string>

namespace norvale::app {

class Workspace {
public:
    // Whether a handler took the link; called once, on the UI thread.
    using Opened = std::function<void(bool opened)>;

    virtual ~Workspace() = default;
    // Starts opening `url` and returns at once.
    virtual void openUrl(const std::string& url, Opened opened) = 0;
    // Starts the desktop's settings program, when it has one; nothing is reported back.
    virtual void openSettingsApplication() = 0;
    // Starts showing `item` selected in the file manager; the file is not looked for first and
    // nothing is reported back.
    virtual void revealFile(const std::filesystem::path& item) = 0;
};

}  // namespace norvale::app
