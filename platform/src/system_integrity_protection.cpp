#include "norvale/platform/system_integrity_protection.hpp"

#include <dlfcn.h>

#include <cerrno>

namespace norvale::platform {

std::string_view SystemIntegrityProtectionState::token() const {
    switch (kind_) {
        case Kind::enabled: return "enabled";
        case Kind::disabled: return "disabled";
        case Kind::unknown: return "unknown";
    }
    return "unknown";
}

std::optional<std::uint32_t> SystemIntegrityProtectionState::activeConfig() const {
    if (kind_ == Kind::unknown) return std::nullopt;
    return config_;
}

namespace SystemIntegrityProtectionProbe {
namespace {

class ProcessSymbols final : public SymbolTable {
public:
    explicit ProcessSymbols(void* handle) : handle_(handle) {}
    ~ProcessSymbols() override { ::dlclose(handle_); }
    ProcessSymbols(const ProcessSymbols&) = delete;
    ProcessSymbols& operator=(const ProcessSymbols&) = delete;

    void* lookup(const char* name) const override { return ::dlsym(handle_, name); }

private:
    void* handle_;
};

using ActiveConfigQuery = int (*)(std::uint32_t* config);

}  // namespace

std::unique_ptr<SymbolTable> openProcessSymbols() {
    void* handle = ::dlopen(nullptr, RTLD_NOW);
    if (handle == nullptr) return nullptr;
    return std::make_unique<ProcessSymbols>(handle);
}

SystemIntegrityProtectionState read(const SymbolTableOpener& open) {
    std::unique_ptr<SymbolTable> symbols = open ? open() : nullptr;
    if (!symbols) return SystemIntegrityProtectionState::unknown("dlopen failed");

    const auto query = reinterpret_cast<ActiveConfigQuery>(symbols->lookup("csr_get_active_config"));
    if (query == nullptr) return SystemIntegrityProtectionState::unknown("csr_get_active_config unavailable");

    std::uint32_t config = 0;
    const int status = query(&config);
    if (status != 0) {
        const int error = errno;  // before closing the table can change it
        return SystemIntegrityProtectionState::unknown("csr_get_active_config rc=" + std::to_string(status) +
                                                       " errno=" + std::to_string(error));
    }
    return SystemIntegrityProtectionState::fromActiveConfig(config);
}

}  // namespace SystemIntegrityProtectionProbe
}  // namespace norvale::platform
