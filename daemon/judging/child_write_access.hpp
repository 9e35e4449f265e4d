#pragma once
// Where a watched child may write, as the child execution guard asks it: a program, library or
// script the child could have put or replaced runs the child's own code, wherever it lies.

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "judging/child_execution_guard_policy.hpp"
#include "norvale/platform/account_credentials.hpp"
#include "norvale/platform/uptime_clock.hpp"

namespace norvale::daemon {

class ChildWriteAccess {
public:
    virtual ~ChildWriteAccess() = default;

    // The question for the account `uid`, for one round of questions (one process judged): the
    // answer may remember folders for as long as it is kept. A path that cannot be examined counts as
    // not writable; the guard's other rules judge it. May be called from several threads at once.
    virtual WritableByChild forAccount(std::uint32_t uid) const = 0;
};

// The file system's answer: the account's uid and every group the user and group databases give it
// (its uid alone when it has no account), judged by owner, mode bits and access-control lists of
// the file and every folder above it, and read-only mounts.
//
// The guard asks for every process it judges, so an account's credentials are read once and used
// for `credentialsLifetime` seconds: a group given to the account counts after that long at most.
// A uid with no account is known as such for as long; one the databases could not answer for is
// asked again each time.
// What is found of folders is kept only for one round, since owners and modes change at any time,
// with one exception: a path closed to the account whose file and folders all belong to root (the
// system's programs and libraries, which nearly every start maps) is known as closed for
// `closedToAccountLifetime` seconds, for as long as the account's credentials stay the same. Only
// root can open such a path, and a change it makes counts after that long at most.
class FileSystemChildWriteAccess final : public ChildWriteAccess {
public:
    static constexpr double credentialsLifetime = 5;      // seconds
    static constexpr double closedToAccountLifetime = 1;  // seconds

    struct Dependencies {
        const platform::AccountCredentialsReader* credentials = nullptr;  // must outlive this; null: the databases
        const platform::UptimeClock* clock = nullptr;  // must outlive this; null: the system's uptime
    };

    FileSystemChildWriteAccess() : FileSystemChildWriteAccess(Dependencies{}) {}
    explicit FileSystemChildWriteAccess(Dependencies dependencies);

    WritableByChild forAccount(std::uint32_t uid) const override;

private:
    struct Kept {
        platform::UserCredentials credentials;
        double readAt = 0;  // uptime seconds
    };
    // The paths found closed to an account that only root could open, with the credentials they
    // were judged for.
    struct Closed {
        platform::UserCredentials credentials;
        std::unordered_map<std::string, double> foundAt;  // path -> uptime seconds
    };

    // The account's credentials, read anew when none are kept or those kept are too old.
    platform::UserCredentials credentialsOf(std::uint32_t uid) const;
    // Whether `path` was found closed to the holder of `credentials` within the lifetime.
    bool knownClosed(const platform::UserCredentials& credentials, const std::string& path) const;
    void noteClosed(const platform::UserCredentials& credentials, const std::string& path) const;

    Dependencies dependencies_;
    platform::DatabaseAccountCredentialsReader databases_;
    platform::SystemUptimeClock systemClock_;
    mutable std::mutex mutex_;  // guards kept_ and closed_
    mutable std::unordered_map<std::uint32_t, Kept> kept_;
    mutable std::unordered_map<std::uint32_t, Closed> closed_;
};

}  // namespace norvale::daemon
