#pragma once
// The policy engine's C interface as the host calls it: one virtual function per exported C
// function, so that the host's handling of every answer (null handles, empty or unreadable
// buffers) can be tested with a fake, and the real library through `LinkedPolicyCoreLibrary`.

#include <cstddef>
#include <cstdint>

#include "norvale_policy_core.h"

namespace norvale::daemon {

class PolicyCoreLibrary {
public:
    virtual ~PolicyCoreLibrary() = default;

    // Each function has the contract of the C function of the same name (norvale_policy_core.h).
    virtual std::int32_t create(const std::uint8_t* config, std::size_t length, void** handle, NorvaleBuffer* out) = 0;
    virtual std::int32_t destroy(void* handle) = 0;
    virtual std::int32_t replacePolicy(void* handle, const std::uint8_t* bundle, std::size_t length,
                                       NorvaleBuffer* out) = 0;
    virtual std::int32_t submitEvent(void* handle, const std::uint8_t* event, std::size_t length, NorvaleBuffer* out) = 0;
    virtual std::int32_t tick(void* handle, const std::uint8_t* tick, std::size_t length, NorvaleBuffer* out) = 0;
    virtual std::int32_t queryStatus(void* handle, const std::uint8_t* query, std::size_t length, NorvaleBuffer* out) = 0;
    virtual std::int32_t exportSnapshot(void* handle, NorvaleBuffer* out) = 0;
    virtual std::int32_t importSnapshot(void* handle, const std::uint8_t* snapshot, std::size_t length,
                                        NorvaleBuffer* out) = 0;
    virtual void freeBuffer(std::uint8_t* pointer, std::size_t length) = 0;
};

// libnorvale_policy_core, linked at load time.
class LinkedPolicyCoreLibrary final : public PolicyCoreLibrary {
public:
    std::int32_t create(const std::uint8_t* config, std::size_t length, void** handle, NorvaleBuffer* out) override;
    std::int32_t destroy(void* handle) override;
    std::int32_t replacePolicy(void* handle, const std::uint8_t* bundle, std::size_t length,
                               NorvaleBuffer* out) override;
    std::int32_t submitEvent(void* handle, const std::uint8_t* event, std::size_t length, NorvaleBuffer* out) override;
    std::int32_t tick(void* handle, const std::uint8_t* tick, std::size_t length, NorvaleBuffer* out) override;
    std::int32_t queryStatus(void* handle, const std::uint8_t* query, std::size_t length, NorvaleBuffer* out) override;
    std::int32_t exportSnapshot(void* handle, NorvaleBuffer* out) override;
    std::int32_t importSnapshot(void* handle, const std::uint8_t* snapshot, std::size_t length,
                                NorvaleBuffer* out) override;
    void freeBuffer(std::uint8_t* pointer, std::size_t length) override;
};

}  // namespace norvale::daemon
