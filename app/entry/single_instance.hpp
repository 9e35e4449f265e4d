#pragma once
// One running app per user. The first start holds a lock in the user's private folder for as long
// as it runs and listens on a socket beside it; a later start finds the lock held, asks the running
// app through that socket to bring its window forward, and ends without a window or model of its
// own. The folder is the user's alone (mode 0700), so nobody else can take the lock or answer in
// the app's place; the kernel drops the lock with its holder, so a crash never blocks a new start.

#include <QObject>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "norvale/platform/exclusive_file_lock.hpp"

class QLocalServer;

namespace norvale::app {

class SingleInstance final : public QObject {
    Q_OBJECT

public:
    // The files in `folder`: "app.lock" and "app.socket".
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
