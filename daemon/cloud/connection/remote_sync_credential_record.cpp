#include "cloud/connection/remote_sync_credential_record.hpp"

#include "norvale/contracts/coding/document.hpp"

namespace norvale::daemon {
namespace {

constexpr contracts::coding::Style secretStyle{.keys = contracts::coding::KeyForm::fieldName,
                                               .layout = contracts::coding::TextLayout::compact};

}  // namespace

std::expected<std::string, contracts::coding::CodingError> encodeCredentialRecord(const RemoteSyncCredentialRecord& record) {
    return contracts::coding::Encoder(secretStyle).encode(record);
}

std::expected<RemoteSyncCredentialRecord, contracts::coding::CodingError> decodeCredentialRecord(std::string_view text) {
    return contracts::coding::Decoder(secretStyle).decode<RemoteSyncCredentialRecord>(text);
}

}  // namespace norvale::daemon
