#include "core/engine/observation_classifications.hpp"

#include <algorithm>
#include <utility>

namespace norvale::policy {

const ClassifiedObservation* ObservationClassifications::find(const ProcessDescriptor& observed,
                                                              Instant started_at) const {
    const auto it = by_process_.find(observed.process_id);
    if (it == by_process_.end()) return nullptr;
    const ClassifiedObservation& known = it->second;
    return known.started_at == started_at && known.observed == observed ? &known : nullptr;
}

const ClassifiedObservation& ObservationClassifications::keep(ClassifiedObservation classified) {
    const std::int32_t process_id = classified.observed.process_id;
    return by_process_.insert_or_assign(process_id, std::move(classified)).first->second;
}

void ObservationClassifications::keep_only(const std::vector<std::int32_t>& observed_ids) {
    std::erase_if(by_process_, [&](const auto& entry) {
        return !std::binary_search(observed_ids.begin(), observed_ids.end(), entry.first);
    });
}

}  // namespace norvale::policy
