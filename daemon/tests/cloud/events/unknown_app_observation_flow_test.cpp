// A real program run under a watched child's uid, which the policy asks to keep as an unknown app,
// travels from the orchestrator through the candidate store to the fake cloud service.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "../../monitoring/orchestrator_fixture.hpp"
#include "cloud/events/unknown_app_observation_upload.hpp"
#include "../device_session_harness.hpp"
#include "watching/proc_process_lookup.hpp"
#include "norvale/platform/testing/spawned_process.hpp"
#include "observation_endpoints.hpp"
#include "service/observation_store_writers.hpp"

namespace norvale::daemon::orchestrator_testing {
namespace {

class BundleBytes final : public RawPolicyBundleStore {
public:
    explicit BundleBytes(std::string bytes) : bytes_(std::move(bytes)) {}
    std::expected<std::optional<std::string>, platform::FileError> loadRawBundle() override { return bytes_; }
    std::expected<void, platform::FileError> saveRawBundle(std::string_view) override { return {}; }

private:
    std::string bytes_;
};

class UnknownAppObservationFlowTest : public OrchestratorTest {
protected:
    static constexpr uid_t kFlowChild = 61'241;  // no account needed: the process only takes the uid

    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a program as a child account";
        char pattern[] = "/tmp/norvale-flow-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;
        ::chmod(folder.c_str(), 0755);
    }
    void TearDown() override {
        orchestrator.reset();  // before the inspector and the writer it uses go
        program.reset();
        std::error_code ignored;
        if (!folder.empty()) fs::remove_all(folder, ignored);
    }

    fs::path folder;
    std::optional<platform::testing::SpawnedProcess> program;
    ProcProcessInspector procInspector;
    std::shared_ptr<UnknownAppCandidateStore> store = std::make_shared<UnknownAppCandidateStore>();
    UnknownAppCandidateWriter writer{store};
};

TEST_F(UnknownAppObservationFlowTest, AProgramTheChildRanReachesTheServiceAsOneObservation) {
    const std::string child = std::to_string(kFlowChild);
    const std::string bundle = policyBundle({}, child);
    writePolicy(bundle);
    const fs::path executable = folder / "Sleepy";
    fs::copy_file("/bin/sleep", executable);
    ::chmod(executable.c_str(), 0755);

    realInspector = &procInspector;
    auto d = dependencies();
    d.unknownAppCandidateStore = &writer;
    orchestrator = std::make_unique<MonitorOrchestrator>(d);

    program.emplace(std::vector<std::string>{executable.string(), "60"},
                    platform::testing::SpawnOptions{.uid = kFlowChild, .workingFolder = fs::path("/")});
    ASSERT_TRUE(platform::testing::SpawnedProcess::awaitCondition([&] {
        std::error_code error;
        return fs::read_symlink("/proc/" + std::to_string(program->pid()) + "/exe", error) == executable;
    }));
    orchestrator->handleProcessStarted(program->pid(), at(0));
    orchestrator->awaitPendingTerminations();

    daemon::testing::SessionHarness session;
    fake_cloud::ObservationEndpoints endpoint(session.cloud);
    session.dependencies.options.deviceId = "dev-flow";
    session.dependencies.options.accessToken = "flow-token";
    session.cloud.acceptToken("flow-token");
    BundleBytes bundles(bundle);
    platform::testing::FakeWallClock runClock(at(60));
    UnknownAppObservationUpload upload(session.client(), store.get(), &bundles, runClock);
    ASSERT_TRUE(upload.uploadObservations());

    const auto uploads = endpoint.uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].body["child_platform_id"], child);
    ASSERT_EQ(uploads[0].body["observations"].size(), 1u);
    const auto& item = uploads[0].body["observations"][0];
    EXPECT_EQ(item["raw_process_name"], "sleepy");
    EXPECT_EQ(item["normalized_path"], executable.string());
    EXPECT_EQ(item["seen_count"], 1);
}

}  // namespace
}  // namespace norvale::daemon::orchestrator_testing
