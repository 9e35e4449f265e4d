#pragma once
// Which compiled rules govern a launched process or observed web target.

#include <string_view>
#include <vector>

#include "model/policy_rule.hpp"
#include "model/policy_state.hpp"
#include "model/process_descriptor.hpp"

namespace norvale::policy {

// The rules that govern `descriptor` for `subject`, in the order the engine takes them; empty when
// none does. The candidates are the subject's rules and the default rules whose base key no rule of
// the subject has; matching candidates are grouped by base key and the group with the best single
// score wins (ties: more rules, then the greater key in byte order). Its rules come device-scoped
// first and, within that, strong before provisional, otherwise in candidate order. The pointers
// stay valid as long as `state` does.
std::vector<const PolicyRule*> classify_process(const PolicyState& state, std::string_view subject,
                                                const ProcessDescriptor& descriptor);

struct Classification {
    ProcessDescriptor descriptor;         // the descriptor that was classified last
    std::vector<const PolicyRule*> rules;  // empty when no rule governs it
};

// classify_process, retried with the host application's descriptor (host_app_descriptor) when the
// process itself has no rule and has a host. The host descriptor is returned whenever it was tried,
// also without rules, so that the fallback policies are asked about the host.
Classification classify_process_or_host(const PolicyState& state, std::string_view subject,
                                        ProcessDescriptor descriptor);

// As classify_process_or_host, replacing `descriptor` with the host's when that was tried, for a
// caller that keeps the descriptor where it is.
std::vector<const PolicyRule*> classify_process_or_host_in_place(const PolicyState& state, std::string_view subject,
                                                                 ProcessDescriptor& descriptor);

}  // namespace norvale::policy
