#include "state/credential_store_report.hpp"

#include "diagnostics/diagnostic_events.hpp"
#include "diagnostics/startup_records.hpp"

namespace norvale::daemon {
namespace {

struct Writer {
    MonitorDiagnostics& diagnostics;

    void operator()(const SecretStoreChecked& event) const {
        CredentialStoreChecked record{.path = event.path, .exists = event.exists, .fileMode = event.fileMode,
                                      .directoryMode = event.directoryMode, .owner = std::nullopt};
        if (event.owner) record.owner = *event.owner;
        diagnostics.write(DiagnosticEvent::credentialStoreChecked, record);
    }
    void operator()(const SecretStoreHardened& event) const {
        diagnostics.write(DiagnosticEvent::credentialStoreHardened,
                          CredentialStoreHardened{.path = event.path, .kind = event.kind, .modeBefore = event.modeBefore,
                                                  .modeAfter = event.modeAfter, .ownerBefore = event.ownerBefore,
                                                  .ownerAfter = event.ownerAfter});
    }
    void operator()(const SecretStoreMigrated& event) const {
        diagnostics.write(DiagnosticEvent::credentialStoreMigrated,
                          CredentialStoreMigrated{.path = event.path, .from = "keychain", .copied = event.copied,
                                                  .legacyDeleted = event.legacyDeleted,
                                                  .legacyDeleteError = event.legacyDeleteError});
    }
};

}  // namespace

SecretStoreReport credentialStoreReport(MonitorDiagnostics& diagnostics) {
    return [&diagnostics](const SecretStoreEvent& event) { std::visit(Writer{diagnostics}, event); };
}

}  // namespace norvale::daemon
