#pragma once
// The installation's health as the app's checks find it: whether the daemon and the agent are
// loaded and reachable, which safeguards file was examined, and the problems found.

#include <optional>
#include <string>
#include <vector>

#include "norvale/contracts/coding/document.hpp"
#include "norvale/contracts/timestamp.hpp"

namespace norvale::contracts {

// One problem found; `id` names its kind and keeps findings apart in lists.
struct VantorHealthFinding {
    std::string id{};
    std::string severity{};
    std::string title{};
    std::string detail{};
    std::optional<std::string> repairAction{};  // the repair that fixes it, if any

    bool operator==(const VantorHealthFinding&) const = default;

    static constexpr auto describe() {
        using R = VantorHealthFinding;
        using namespace coding;
        return record<R>(required("id", &R::id), required("severity", &R::severity), required("title", &R::title),
                         required("detail", &R::detail), optional("repairAction", &R::repairAction));
    }
};

struct VantorHealthReport {
    Timestamp generatedAt{};
    bool daemonLoaded{};
    bool daemonRunning{};  // its binary is present and a root process runs it
    bool socketReachable{};
    bool emAgentLoaded{};
    std::string safeguardPath{};
    std::vector<VantorHealthFinding> findings{};  // in the producer's order
    bool daemonBinaryPresent{};                   // whether or not anything runs it

    bool operator==(const VantorHealthReport&) const = default;

    static constexpr auto describe() {
        using R = VantorHealthReport;
        using namespace coding;
        return record<R>(required("generatedAt", &R::generatedAt), required("daemonLoaded", &R::daemonLoaded),
                         required("daemonRunning", &R::daemonRunning), required("socketReachable", &R::socketReachable),
                         required("emAgentLoaded", &R::emAgentLoaded), required("safeguardPath", &R::safeguardPath),
                         required("findings", &R::findings), required("daemonBinaryPresent", &R::daemonBinaryPresent));
    }
};

// The health records' JSON: the fields' own names as keys, times with milliseconds. No file or
// wire carries a report; this form is for logs and tests.
namespace HealthCoding {
inline constexpr coding::Style style{.keys = coding::KeyForm::fieldName, .timestampFractionDigits = 3};
inline coding::Encoder makeEncoder() { return coding::Encoder(style); }
inline coding::Decoder makeDecoder() { return coding::Decoder(style); }
}  // namespace HealthCoding

}  // namespace norvale::contracts
