// Undoing a pairing from the app: the model's configuration forgets the device at once, so the
// screens show the code entry without waiting, and the root helper then installs that
// configuration as the system's safeguards file.

#include <expected>
#include <memory>
#include <string>
#include <utility>

#include "model/app_model.hpp"
#include "norvale/contracts/vantor_safeguard_store.hpp"

namespace norvale::app {

void AppModel::unpairDevice() {
    auto configuration = safeguards();
    configuration.remoteEnabled = false;
    configuration.remoteDeviceId.clear();
    safeguards.set(configuration);
    pairingSuccess.set(false);

    const auto encoded = contracts::VantorSafeguardStore::encode(configuration);
    if (!encoded) {
        enrollmentMessage.set(encoded.error().message);
        return;
    }
    const auto folder = services_.temporaryFolder();
    if (!folder) {
        enrollmentMessage.set(folder.error().message);
        return;
    }
    auto written = folder->createInputFile("safeguards", *encoded);
    if (!written) {
        enrollmentMessage.set(written.error().message);
        return;
    }
    // Shared, so the run's closures can be copied; the file goes when the run is over.
    auto file = std::make_shared<HelperInputFile>(std::move(*written));
    background().runFor(
        [helper = services_.helper, file] { return helper.run({"install-safeguards", file->path().string()}); },
        [this, file](std::expected<std::string, HelperError> ran) mutable {
            file.reset();
            if (!ran) {
                // The model's copy stays unpaired: the parent asked for it, and a retry installs it.
                enrollmentMessage.set(ran.error().description());
                return;
            }
            enrollmentMessage.set("Device unpaired.");
            refreshHealth();
        });
}

}  // namespace norvale::app
