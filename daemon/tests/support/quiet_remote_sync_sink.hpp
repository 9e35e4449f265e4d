#pragma once
// Test support: a cloud-sync diagnostics channel that drops the records every channel must take;
// a test's own channel derives from it and keeps only the records it checks.

#include <map>
#include <string>

#include "diagnostics/remote_sync_diagnostics_sink.hpp"

namespace norvale::daemon::testing {

class QuietRemoteSyncSink : public RemoteSyncDiagnosticsSink {
public:
    void writeRemoteCommandApply(const Text&, const Text&, const Text&, const Text&,
                                 const std::map<std::string, std::string>&) override {}
    void writeRemoteTokenRefresh(const Text&, const Text&, OptionalFlag, OptionalInteger) override {}
    void writeRemoteEnrollment(const Text&, const OptionalText&, OptionalInteger, const OptionalText&, OptionalFlag,
                               OptionalInteger) override {}
};

}  // namespace norvale::daemon::testing
