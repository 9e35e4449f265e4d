#include "single_instance.hpp"

#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <sys/stat.h>
#include <unistd.h>

#include "norvale/platform/file_system.hpp"

namespace norvale::app {

namespace {

const QByteArray raiseRequest = QByteArrayLiteral("raise\n");

QString socketPath(const std::filesystem::path& folder) {
    return QString::fromStdString((folder / "norvale-vantor-app.socket").string());
}

}  // namespace

std::expected<std::filesystem::path, std::string> SingleInstance::guardFolder(
    std::optional<std::string_view> runtimeDirectory) {
    if (!runtimeDirectory || runtimeDirectory->empty()) return std::unexpected("XDG_RUNTIME_DIR is not set");
    const std::filesystem::path folder(*runtimeDirectory);
    const std::string shown = "the runtime folder " + folder.string();
    if (!folder.is_absolute()) return std::unexpected(shown + " is not an absolute path");
    const auto status = platform::SystemFileSystem().linkStatus(folder);
    if (!status) return std::unexpected(shown + ": " + status.error().message());
    if (!S_ISDIR(status->st_mode)) return std::unexpected(shown + " is not a folder");
    if (status->st_uid != ::geteuid()) return std::unexpected(shown + " belongs to another user");
    if ((status->st_mode & 077) != 0) return std::unexpected(shown + " is open to other users");
    return folder;
}

SingleInstance::SingleInstance(std::filesystem::path folder, QObject* parent) : QObject(parent), folder_(std::move(folder)) {}

SingleInstance::~SingleInstance() {
    // The socket goes before the lock, so a start that takes the lock finds no answer left behind.
    delete server_;
}

SingleInstance::Role SingleInstance::claim(std::chrono::milliseconds patience) {
    auto lock = platform::ExclusiveFileLock::tryAcquire(folder_ / "norvale-vantor-app.lock", 0600);
    if (!lock) {
        if (!lock.error().heldElsewhere) {
            problem_ = lock.error().message;
            return Role::unguarded;
        }
        if (!askTheRunningApp(patience)) problem_ = "the running app did not answer at " + socketPath(folder_).toStdString();
        return Role::second;
    }
    lock_.emplace(std::move(*lock));
    const QString path = socketPath(folder_);
    // What is there was left by an app that ended without closing it: the lock says none runs.
    QLocalServer::removeServer(path);
    server_ = new QLocalServer();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(path)) {
        // Still the only app; a later start will wait for an answer in vain and end.
        problem_ = server_->errorString().toStdString();
        return Role::first;
    }
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::readRequests);
    return Role::first;
}

bool SingleInstance::askTheRunningApp(std::chrono::milliseconds patience) {
    const QDeadlineTimer deadline(patience);
    while (true) {
        QLocalSocket socket;
        socket.connectToServer(socketPath(folder_));
        if (socket.waitForConnected(static_cast<int>(deadline.remainingTime()))) {
            // Written through to the running app's side; it reads it when its event loop turns.
            socket.write(raiseRequest);
            while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) {
            }
            const bool told = socket.bytesToWrite() == 0;
            socket.abort();
            return told;
        }
        // Not listening yet: the running app may be starting at this moment.
        if (deadline.hasExpired()) return false;
        QThread::msleep(50);
    }
}

void SingleInstance::readRequests() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        const auto read = [this, socket] {
            if (socket->bytesAvailable() > raiseRequest.size() * 4) return socket->abort();
            if (!socket->canReadLine()) return;
            if (socket->readLine() == raiseRequest) emit raiseRequested();
            socket->disconnectFromServer();
        };
        connect(socket, &QLocalSocket::readyRead, this, read);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // The request may have come, and its sender gone, before the connection was taken.
        if (socket->bytesAvailable() > 0) read();
        if (socket->state() == QLocalSocket::UnconnectedState) socket->deleteLater();
    }
}

}  // namespace norvale::app
