#include "norvale/platform/random_uuid.hpp"

#include <pthread.h>

#include <algorithm>
#include <array>

#include "norvale/platform/random_bytes.hpp"

namespace norvale::platform {

namespace {

using UuidBytes = std::array<unsigned char, 16>;

// The kernel's random bytes are taken a batch at a time: every start of a watched child asks for
// two event ids, and a system call is dear there. Each thread has a batch of its own; a forked
// child drops the batch it was copied with, so that parent and child never hand out the same id.
constexpr std::size_t uuidsPerBatch = 16;

struct RandomBatch {
    std::array<unsigned char, sizeof(UuidBytes) * uuidsPerBatch> bytes{};
    std::size_t used = bytes.size();
};

thread_local RandomBatch batch;

void dropBatchInForkedChild() { batch.used = batch.bytes.size(); }

UuidBytes takeRandomBytes() {
    static const int forkHandler = ::pthread_atfork(nullptr, nullptr, dropBatchInForkedChild);
    (void)forkHandler;
    if (batch.used == batch.bytes.size()) {
        fillRandomBytes(batch.bytes);
        batch.used = 0;
    }
    UuidBytes bytes;
    const auto from = batch.bytes.begin() + static_cast<std::ptrdiff_t>(batch.used);
    std::copy_n(from, bytes.size(), bytes.begin());
    // Bytes handed out do not stay behind in the batch.
    std::fill_n(from, bytes.size(), 0);
    batch.used += bytes.size();
    return bytes;
}

}  // namespace

std::string newRandomUuid() {
    UuidBytes bytes = takeRandomBytes();
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);  // the RFC 4122 variant

    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0f]);
    }
    return text;
}

}  // namespace norvale::platform
