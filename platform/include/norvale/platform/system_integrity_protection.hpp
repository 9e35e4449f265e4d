#pragma once
// Whether the operating system's integrity protection is on, and the probe that asks for it. The
// query function is looked up among the symbols already loaded into the process, never linked, so a
// system without it (Linux has none) answers "unknown" with the reason.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace norvale::platform {

class SystemIntegrityProtectionState {
public:
    enum class Kind { disabled, unknown, enabled };

    static SystemIntegrityProtectionState enabled() { return {Kind::enabled, 0, {}}; }
    static SystemIntegrityProtectionState disabled(std::uint32_t config) { return {Kind::disabled, config, {}}; }
    static SystemIntegrityProtectionState unknown(std::string reason) { return {Kind::unknown, 0, std::move(reason)}; }
    // `enabled` for 0; any set bit relaxes a protection, so anything else is `disabled` with it.
    static SystemIntegrityProtectionState fromActiveConfig(std::uint32_t config) {
        return config == 0 ? enabled() : disabled(config);
    }

    Kind kind() const { return kind_; }
    // "enabled", "disabled" or "unknown".
    std::string_view token() const;
    // 0 when enabled, the configuration when disabled, none when unknown.
    std::optional<std::uint32_t> activeConfig() const;
    bool isEnabled() const { return kind_ == Kind::enabled; }
    // Why the state is unknown; empty otherwise.
    const std::string& reason() const { return reason_; }

    bool operator==(const SystemIntegrityProtectionState&) const = default;

private:
    SystemIntegrityProtectionState(Kind kind, std::uint32_t config, std::string reason)
        : kind_(kind), config_(config), reason_(std::move(reason)) {}

    Kind kind_;
    std::uint32_t config_;
    std::string reason_;
};

namespace SystemIntegrityProtectionProbe {

// The symbols already loaded into the process, open until destroyed.
class SymbolTable {
public:
    virtual ~SymbolTable() = default;
    // The address of `name`, or null when no loaded object defines it.
    virtual void* lookup(const char* name) const = 0;
};

// Opens the symbol table; null when the loader refuses.
using SymbolTableOpener = std::function<std::unique_ptr<SymbolTable>()>;

// The dynamic loader's view of the running process (dlopen of no path, all symbols resolved).
std::unique_ptr<SymbolTable> openProcessSymbols();

// Looks up "csr_get_active_config" and calls it: `unknown` with "dlopen failed" when the table
// cannot be opened, with "csr_get_active_config unavailable" when the function is missing, with
// "csr_get_active_config rc=<status> errno=<errno>" when it fails; otherwise the state of the
// configuration it reports. Remembers nothing; safe from any thread.
SystemIntegrityProtectionState read(const SymbolTableOpener& open = openProcessSymbols);

}  // namespace SystemIntegrityProtectionProbe
}  // namespace norvale::platform
