#include <gtest/gtest.h>

#include <fstream>

#include "model_world.hpp"
#include "qt_app.hpp"
#include "qt_background_runner.hpp"
#include "qt_ui_executor.hpp"

namespace norvale::app {
namespace pairing_wait_cases {

using testing::ModelWorld;
using testing::qtApplication;
using testing::waitUntil;

// A helper whose "pair-wait" waits, as the real one does, until its cancel file (its last word)
// exists, then answers as the file tells it to. It notes that it has started, and what it saw.
constexpr std::string_view waitingHelper = R"sh(
d=$(dirname "$0")
n=$(ls "$d"/calls | grep -c '^helper\.')
for a in "$@"; do printf '%s\0' "$a"; done > "$d/calls/helper.$((n + 1))"
for cancel; do :; done
touch "$d/waiting"
i=0
while [ ! -e "$cancel" ]; do
  i=$((i + 1))
  if [ $i -gt 2000 ]; then echo "VERDICT vantor_pair=still_waiting"; exit 0; fi
  sleep 0.01
done
echo "saw the cancel file" > "$d/saw"
echo "VERDICT vantor_pair=paired(dev-late)"
)sh";

TEST(PairingWait, AnotherCodeStopsTheRunningWaitWhoseLateAnswerChangesNothing) {
    qtApplication();
    ModelWorld world;
    std::ofstream(world.helperPrograms.helper(), std::ios::trunc) << waitingHelper;
    QtUiExecutor ui;
    QtBackgroundRunner background;
    auto model = world.makeModel(ui, background);
    world.defaults.setDate(PairingClaimNote::key, world.clock.now());
    model->pairingWait.set(PairingWaitScreen{});

    model->resumePairingWait();
    ASSERT_TRUE(model->pairingCancelFile.has_value());
    const auto cancelPath = *model->pairingCancelFile;
    const auto fakes = world.helperPrograms.folder();
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(fakes / "waiting"); }));
    ASSERT_TRUE(model->pairingWait().has_value() && model->pairingWait()->isChecking);

    model->useDifferentPairingCode();
    world.machine.safeguards = testing::pairedAs("dev-late");
    const int readsBefore = world.machine.healthReads;
    ASSERT_TRUE(waitUntil([&] { return !std::filesystem::exists(cancelPath); })) << "the run removes its cancel file";
    EXPECT_EQ(platform::testing::TemporaryFolder::read(fakes / "saw"), "saw the cancel file\n");
    EXPECT_FALSE(model->pairingWait().has_value());
    EXPECT_EQ(model->enrollmentMessage(), "");
    EXPECT_FALSE(model->pairingSuccess());
    EXPECT_FALSE(model->isPaired());
    EXPECT_EQ(world.machine.healthReads, readsBefore);
    EXPECT_TRUE(world.takeBeacons().empty());
    EXPECT_FALSE(world.defaults.date(PairingClaimNote::key).has_value());
}

}  // namespace pairing_wait_cases
}  // namespace norvale::app
