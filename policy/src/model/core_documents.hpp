#pragma once
// The answers of the C interface that belong to no engine operation: the creation result, the error
// document and the build information.

#include <cstdint>
#include <string>
#include <vector>

#include "doc/record.hpp"

namespace norvale::policy {

// "core_create_result": what a new engine was configured with.
struct CoreCreateResult {
    std::uint32_t schema_version = 1;
    std::string type = "core_create_result";
    std::string platform;                               // as configured
    std::string day_reset_time_local;                   // the configured text, white space kept
    std::vector<std::int32_t> warning_threshold_seconds;  // cleaned: positive, ascending, each once

    static constexpr auto describe() {
        using R = CoreCreateResult;
        return doc::record<R>("CoreCreateResult", doc::required("schema_version", &R::schema_version),
                              doc::required("type", &R::type), doc::required("platform", &R::platform),
                              doc::required("day_reset_time_local", &R::day_reset_time_local),
                              doc::required("warning_threshold_seconds", &R::warning_threshold_seconds));
    }
    bool operator==(const CoreCreateResult&) const = default;
};

// "error": the answer to every call that fails with a buffer.
struct CoreError {
    std::uint32_t schema_version = 1;
    std::string type = "error";
    std::string error_code;  // stable snake_case code, see core/error.hpp
    std::string message;
    bool retryable = false;  // never set by this library

    static constexpr auto describe() {
        using R = CoreError;
        return doc::record<R>("CoreError", doc::required("schema_version", &R::schema_version),
                              doc::required("type", &R::type), doc::required("error_code", &R::error_code),
                              doc::required("message", &R::message), doc::required("retryable", &R::retryable));
    }
    bool operator==(const CoreError&) const = default;
};

// "core_build_info": which source and build produced the library.
struct CoreBuildInfo {
    std::uint32_t schema_version = 1;
    std::string type = "core_build_info";
    std::string core_version;
    std::string git_commit;         // 12 lower-case hexadecimal digits
    bool git_dirty = false;         // the source tree had uncommitted changes
    std::uint64_t built_at_unix = 0;  // seconds since 1970-01-01T00:00:00Z
    std::string profile;            // "release", "debug", ...

    static constexpr auto describe() {
        using R = CoreBuildInfo;
        return doc::record<R>("CoreBuildInfo", doc::required("schema_version", &R::schema_version),
                              doc::required("type", &R::type), doc::required("core_version", &R::core_version),
                              doc::required("git_commit", &R::git_commit), doc::required("git_dirty", &R::git_dirty),
                              doc::required("built_at_unix", &R::built_at_unix), doc::required("profile", &R::profile));
    }
    bool operator==(const CoreBuildInfo&) const = default;
};

}  // namespace norvale::policy
