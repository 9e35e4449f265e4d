#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace norvale::policy {

// One launched process or observed web target, as the policy lookups examine it. The engine builds
// it from an event payload; each field is named after the payload key it comes from.
struct ProcessDescriptor {
    std::string device_id;                    // the reporting device
    std::string platform;                     // the reporter's platform text
    std::optional<std::string> subject_id;    // the reporter's own identifier of the subject
    std::string subject_platform_id;          // the child account; trimmed, possibly empty
    std::optional<std::string> session_id;    // the login session of the process
    std::string raw_process_name;             // as reported
    std::optional<std::string> display_name;
    std::optional<std::string> normalized_path;  // the executable path as the reporter normalized it
    std::optional<std::string> path_class;       // the class of the executable's location
    std::optional<std::string> bundle_id;
    std::optional<std::string> package_name;
    std::optional<std::string> desktop_id;
    std::optional<std::string> signer_id;
    std::optional<std::string> team_id;
    std::optional<std::string> origin_class;
    std::optional<std::string> host_executable_path;  // for a process hosted by another application
    std::optional<std::string> web_domain;
    std::optional<std::string> web_url;
    std::optional<std::string> web_category;
    std::int32_t process_id = 0;
    bool path_present = false;         // an executable path was available
    bool is_trusted_location = false;  // the executable lies in a trusted system location
    bool is_os_component = false;      // the process is a component of the operating system

    bool operator==(const ProcessDescriptor&) const = default;
};

}  // namespace norvale::policy
