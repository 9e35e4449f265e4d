// NorvaleLumiskSafariApp: the small window that says whether Safari has the web-filter extension
// switched on. It keeps no files and talks to nothing but the extension services; closing its
// window ends it.

#include <pwd.h>
#include <unistd.h>

#include <QApplication>

#include <cstdlib>
#include <filesystem>

#include "safari_app/local_safari_extension_services.hpp"
#include "safari_app/safari_app_window.hpp"

namespace {

std::filesystem::path homeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        return entry->pw_dir;
    }
    return "/";
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(true);

    norvale::browser::LocalSafariExtensionServices services(homeFolder());
    norvale::browser::SafariAppWindow window(services);
    norvale::browser::refreshWhenActivated(window);
    window.show();
    window.raise();
    window.activateWindow();
    return application.exec();
}
