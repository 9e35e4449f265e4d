#pragma once
// End-to-end support: the desktop's services for a program under test, on a message bus of the
// test's own: a dbus-daemon with its own configuration and address in a folder of the test, and
// the agent tests' fake desktop-services program on it (owning the notification service and
// logind, and recording every call they get). Programs started with address() as their session
// and system bus reach only these fakes. What the fakes recorded is read through their control
// interface with dbus-send. Both processes are ended when the owner goes.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "norvale/platform/testing/temporary_folder.hpp"
#include "program_run.hpp"
#include "spawned_process.hpp"

namespace norvale::e2e {

class PrivateDesktopBus {
public:
    using Json = nlohmann::json;

    static constexpr const char* busProgram = "/usr/bin/dbus-daemon";
    static constexpr const char* sendProgram = "/usr/bin/dbus-send";

    // Starts the bus and `fakeServices` on it (with `fakeOptions` after its address), and waits until
    // the fakes own their names. The error says what went wrong.
    static std::expected<std::unique_ptr<PrivateDesktopBus>, std::string> start(
        const std::filesystem::path& fakeServices, const std::vector<std::string>& fakeOptions = {}) {
        using namespace std::chrono_literals;
        std::unique_ptr<PrivateDesktopBus> desktop(new PrivateDesktopBus());
        const auto& folder = desktop->folder_;
        folder.write("bus.conf", configuration(folder.path()));

        auto bus = SpawnedProcess::start({.program = busProgram,
                                          .arguments = {"--config-file=" + (folder / "bus.conf").string(), "--nofork",
                                                        "--print-address"},
                                          .environment = {"PATH=/usr/bin:/bin"},
                                          .log = folder / "bus.log",
                                          .pipeOutput = true});
        if (!bus) return std::unexpected("dbus-daemon: " + bus.error());
        desktop->bus_ = std::move(*bus);
        const auto address = desktop->bus_->readLine(30s);
        if (!address || address->empty()) {
            return std::unexpected("dbus-daemon printed no address: " + desktop->log("bus.log"));
        }
        desktop->address_ = *address;

        std::vector<std::string> fakeArguments{"--address", desktop->address_};
        fakeArguments.insert(fakeArguments.end(), fakeOptions.begin(), fakeOptions.end());
        auto fake = SpawnedProcess::start({.program = fakeServices,
                                           .arguments = std::move(fakeArguments),
                                           .environment = {"PATH=/usr/bin:/bin"},
                                           .log = folder / "fake.log",
                                           .pipeOutput = true});
        if (!fake) return std::unexpected("the fake desktop services: " + fake.error());
        desktop->fake_ = std::move(*fake);
        if (desktop->fake_->readLine(30s) != "ready") {
            return std::unexpected("the fake desktop services did not get ready: " + desktop->log("fake.log"));
        }
        return desktop;
    }

    // The fakes first, then their bus.
    ~PrivateDesktopBus() {
        fake_.reset();
        bus_.reset();
    }

    PrivateDesktopBus(const PrivateDesktopBus&) = delete;
    PrivateDesktopBus& operator=(const PrivateDesktopBus&) = delete;

    // The bus's address, for DBUS_SESSION_BUS_ADDRESS and DBUS_SYSTEM_BUS_ADDRESS.
    const std::string& address() const { return address_; }

    // Every call the fakes received, oldest first, each as {"path", "interface", "member",
    // "arguments"}; only those of `member` when one is given. The error says why they could not be read.
    std::expected<std::vector<Json>, std::string> calls(const std::string& member = {}) const {
        const ToolRun reply =
            runTool(sendProgram, {"--bus=" + address_, "--print-reply=literal", "--dest=org.norvale.test.FakeDesktop",
                                  "/org/norvale/test/FakeDesktop", "org.norvale.test.FakeDesktop.Calls"});
        if (reply.exitStatus != 0) return std::unexpected("dbus-send failed: " + reply.output);
        // The reply is one string holding a JSON array, printed as it is after some indentation.
        const auto first = reply.output.find('[');
        const auto last = reply.output.rfind(']');
        if (first == std::string::npos || last == std::string::npos || last < first) {
            return std::unexpected("no list of calls in: " + reply.output);
        }
        const Json all = Json::parse(reply.output.substr(first, last - first + 1), nullptr, false);
        if (!all.is_array()) return std::unexpected("the list of calls is not JSON: " + reply.output);
        std::vector<Json> out;
        for (const Json& call : all) {
            if (member.empty() || call.value("member", "") == member) out.push_back(call);
        }
        return out;
    }

    // Has the fake notification service announce that the child chose `action` on notification
    // `id` ("default" for a click on the notice itself). The error says why it could not.
    std::expected<void, std::string> emitActionInvoked(std::uint32_t id, const std::string& action) const {
        const ToolRun sent =
            runTool(sendProgram, {"--bus=" + address_, "--print-reply", "--dest=org.norvale.test.FakeDesktop",
                                  "/org/norvale/test/FakeDesktop", "org.norvale.test.FakeDesktop.EmitActionInvoked",
                                  "uint32:" + std::to_string(id), "string:" + action});
        if (sent.exitStatus != 0) return std::unexpected("dbus-send failed: " + sent.output);
        return {};
    }

    // What the bus and the fakes printed on their standard error, for a failure message.
    std::string log(const std::string& name) const {
        return platform::testing::TemporaryFolder::read(folder_ / name);
    }

private:
    PrivateDesktopBus() = default;

    // A session bus listening in `folder`, where everyone may own any name and send anywhere.
    static std::string configuration(const std::filesystem::path& folder) {
        return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n"
               "  <type>session</type>\n"
               "  <listen>unix:dir=" + folder.string() + "</listen>\n"
               "  <auth>EXTERNAL</auth>\n"
               "  <policy context=\"default\">\n"
               "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
               "    <allow eavesdrop=\"true\"/>\n"
               "    <allow own=\"*\"/>\n"
               "  </policy>\n"
               "</busconfig>\n";
    }

    platform::testing::TemporaryFolder folder_;
    std::unique_ptr<SpawnedProcess> bus_;
    std::unique_ptr<SpawnedProcess> fake_;
    std::string address_;
};

}  // namespace norvale::e2e
