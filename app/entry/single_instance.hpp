#pragma once
// One running app per user. The first start holds a lock in the user's runtime folder for as long
// as it runs and listens on a socket beside it; a later start finds the lock held, asks the running
// app through that socket to bring its window forward, and ends without a window or model of its
// own. The folder is the user's alone (guardFolder checks it), so nobody else can take the lock or
// answer in the app's place; the kernel drops the lock with its holder, so a crash never blocks a
// new start. The folder has a fixed place for every start of the user, unlike the folder of the
// documents the app hands to the root helper.

#include <QObject>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "norvale/platform/exclusive_file_lock.hpp"

class QLocalServer;

namespace norvale::app {

class SingleInstance final : public QObject {
    Q_OBJECT

public:
    // The folder the guard keeps its files in: the runtime folder named by `runtimeDirectory` (the
    // value of XDG_RUNTIME_DIR), when it is an absolute path to a real folder (not a link) owned by
    // this process's user with no access for group or others. Anything else says why it is not used.
    static std::expected<std::filesystem::path, std::string> guardFolder(std::optional<std::string_view> runtimeDirectory);

    // The files in `folder`: "norvale-vantor-app.lock" and "norvale-vantor-app.socket".
    explicit SingleInstance(std::filesystem::path folder, QObject* parent = nullptr);
    ~SingleInstance() override;

    enum class Role {
        first,    // this start runs the app; another start raises raiseRequested()
        second,   // the running app was asked to come forward: end now
        unguarded,  // the folder could not be used (problem() says why): run, without the guard
    };
    // Takes the lock and listens, or asks the holder, waiting up to `patience` for it to listen
    // (it may be starting at this moment). A holder that never answers still makes this start
    // the second: two windows are never opened.
    Role claim(std::chrono::milliseconds patience = std::chrono::seconds(5));

    const std::string& problem() const { return problem_; }

signals:
    // A later start asked for the window.
    void raiseRequested();

private:
    bool askTheRunningApp(std::chrono::milliseconds patience);
    void readRequests();

    std::filesystem::path folder_;
    std::optional<platform::ExclusiveFileLock> lock_;
    QLocalServer* server_ = nullptr;
    std::string problem_;
};

}  // namespace norvale::app
