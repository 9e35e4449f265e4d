#pragma once
// The fixture of the screens' tests: the real app model over a machine of the test's own
// (ModelWorld: plain reader values, the fake helper programs, captured beacon codes), its
// background runs held until the test finishes them, its UI posts through Qt's queue, and a fake
// workspace that records what the screens open.

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "event_loop.hpp"
#include "model/testing/held_background_runner.hpp"
#include "model_world.hpp"
#include "shell/workspace.hpp"

namespace norvale::app::testing {

class FakeWorkspace final : public Workspace {
public:
    // Links the desktop has no handler for.
    std::set<std::string> refused;
    std::vector<std::string> openedUrls;  // every link asked for, taken or not
    int settingsApplicationOpens = 0;
    std::vector<std::filesystem::path> revealedFiles;

    void openUrl(const std::string& url, Opened opened) override {
        openedUrls.push_back(url);
        if (opened) opened(!refused.contains(url));
    }
    void openSettingsApplication() override { ++settingsApplicationOpens; }
    void revealFile(const std::filesystem::path& item) override { revealedFiles.push_back(item); }
};

class ScreensWorld {
public:
    // The test program makes its Qt application before the world.
    ModelWorld world;
    QtPostingUiExecutor ui;
    HeldBackgroundRunner background;
    FakeWorkspace workspace;

    // The model over the machine as it is now; made once.
    AppModel& model() {
        if (!model_) model_ = world.makeModel(ui, background);
        return *model_;
    }
    void pair() { model().safeguards = pairedAs("dev-1"); }

private:
    std::unique_ptr<AppModel> model_;
};

}  // namespace norvale::app::testing
