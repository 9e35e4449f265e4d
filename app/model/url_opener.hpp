#pragma once
// Opens a URL with the desktop's default handler (a web page in the browser), without ever
// blocking the caller: the completion runs once the handler has been started or could not be.

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "norvale/platform/program_runner.hpp"

namespace norvale::app {

class UrlOpener {
public:
    using Done = std::function<void()>;

    virtual ~UrlOpener() = default;
    // Starts opening `url` and returns at once. `done`, when given, is called exactly once, from
    // another thread or before this returns, whatever the outcome.
    virtual void open(const std::string& url, Done done) = 0;
};

// The programs an XdgUrlOpener starts; tests put fakes in their place.
struct XdgOpenPrograms {
    std::filesystem::path setsid = "/usr/bin/setsid";
    std::filesystem::path xdgOpen = "/usr/bin/xdg-open";
};

// Runs `xdg-open <url>` from an argument list, detached into a session of its own through
// `setsid --fork`: the handler may run as long as it likes (a browser started by it lives on after
// the app quits) and is never killed with the app's tools. The runs happen one after another on
// the opener's own worker. Only an absolute URL (one with a scheme) is opened, so nothing the
// opener is given can reach xdg-open as an option.
class XdgUrlOpener final : public UrlOpener {
public:
    using Programs = XdgOpenPrograms;

    // `runner` must outlive the opener.
    explicit XdgUrlOpener(platform::ProgramRunner& runner, Programs programs = {});
    // Finishes the run under way; opens still waiting are dropped, their completions called.
    ~XdgUrlOpener() override;
    XdgUrlOpener(const XdgUrlOpener&) = delete;
    XdgUrlOpener& operator=(const XdgUrlOpener&) = delete;

    void open(const std::string& url, Done done) override;

private:
    struct Request {
        std::string url;
        Done done;
    };

    void work(std::stop_token stop);

    platform::ProgramRunner& runner_;
    const Programs programs_;
    std::mutex mutex_;
    std::condition_variable_any queued_;
    std::vector<Request> waiting_;
    std::jthread worker_;  // last, so it stops before the queue goes
};

}  // namespace norvale::app
