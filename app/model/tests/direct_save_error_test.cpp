#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "model/testing/held_background_runner.hpp"
#include "model/testing/manual_ui_executor.hpp"
#include "model_world.hpp"

namespace norvale::app {
namespace direct_save_error_cases {

using testing::ModelWorld;

const std::string failurePrefix = "Could not save the safeguard settings: ";

// Each of the guide's direct saves tells its own failure, and the next save that keeps the value
// clears it; a message of a repair never reaches that field.
TEST(DirectSaveError, EachDirectSaveSetsItOnFailureAndClearsItOnceAValueIsKept) {
    struct Case {
        const char* name;
        std::function<void(AppModel&)> edit;
    };
    const Case cases[] = {
        {"child mark", [](AppModel& m) { m.toggleChildAccount("bob"); }},
        {"web level", [](AppModel& m) { m.setWebMonitoringLevel("off", m.accounts()[1]); }},
        {"time zone", [](AppModel& m) { m.updateTimezone("Asia/Tokyo"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelWorld world;
        world.machine.accounts = {{"alice", 1000, true, false, "alice"}, {"bob", 1001, false, true, "bob"}};
        // Both files would go under a regular file, until it is replaced by a folder.
        const auto blocker = world.folder.write("blocker", "");
        world.safeguardLocations = {.systemFile = (blocker / "system.json").string(), .userFile = blocker / "user.json"};
        testing::ManualUiExecutor ui;
        testing::HeldBackgroundRunner background;
        const auto model = world.makeModel(ui, background);

        model->statusMessage = "Repair failed";
        EXPECT_EQ(model->directSaveError(), "");

        c.edit(*model);
        EXPECT_TRUE(model->directSaveError().starts_with(failurePrefix)) << model->directSaveError();
        EXPECT_GT(model->directSaveError().size(), failurePrefix.size());

        std::filesystem::remove(blocker);
        std::filesystem::create_directory(blocker);
        c.edit(*model);
        EXPECT_EQ(model->directSaveError(), "");
    }
}

}  // namespace direct_save_error_cases
}  // namespace norvale::app
