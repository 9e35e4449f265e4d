#include "lock_clock/demo_status_writer.hpp"

#include <utility>
#include <vector>

#include "norvale/platform/directory_tree.hpp"
#include "diagnostics/log_categories.hpp"
#include "lock_clock/device_lock_rules.hpp"
#include "norvale/contracts/coding/document.hpp"
#include "norvale/contracts/unicode_text.hpp"
#include "norvale/platform/whole_file.hpp"

namespace norvale::daemon {
namespace {

namespace coding = contracts::coding;

// Anyone on the machine may read where the children stand; only root writes it.
constexpr mode_t fileMode = 0644;
constexpr mode_t directoryMode = 0755;

constexpr std::string_view blockedState = "blocked";
constexpr std::string_view screenTimeExhaustedReason = "blocked_screen_time_exhausted";

constexpr coding::Style style{.keys = coding::KeyForm::snakeCase,
                              .timestampFractionDigits = 0,
                              .layout = coding::TextLayout::pretty,
                              .escapesSlashes = true};

struct DeviceView {
    std::string state{};
    std::string reasonCode{};
    std::int64_t dailyLimitSeconds = 0;
    std::int64_t remainingSeconds = 0;
    std::int64_t billableSeconds = 0;
    std::int64_t foregroundSeconds = 0;
    std::int64_t lockedSeconds = 0;
    bool isLimitExhausted = false;

    static constexpr auto describe() {
        using namespace coding;
        using R = DeviceView;
        return record<R>(required("state", &R::state), required("reasonCode", &R::reasonCode),
                         required("dailyLimitSeconds", &R::dailyLimitSeconds),
                         required("remainingSeconds", &R::remainingSeconds),
                         required("billableSeconds", &R::billableSeconds),
                         required("foregroundSeconds", &R::foregroundSeconds),
                         required("lockedSeconds", &R::lockedSeconds), required("isLimitExhausted", &R::isLimitExhausted));
    }
};

struct SubjectView {
    std::string userSid{};
    bool hasScreenDevicePolicy = false;
    bool lockOwed = false;
    std::optional<DeviceView> device{};  // left out without a device target

    static constexpr auto describe() {
        using namespace coding;
        using R = SubjectView;
        return record<R>(required("userSid", &R::userSid), required("hasScreenDevicePolicy", &R::hasScreenDevicePolicy),
                         required("lockOwed", &R::lockOwed), optional("device", &R::device));
    }
};

struct Document {
    contracts::Timestamp generatedAtUtc{};
    std::vector<SubjectView> subjects{};

    static constexpr auto describe() {
        using namespace coding;
        using R = Document;
        return record<R>(required("generatedAtUtc", &R::generatedAtUtc), required("subjects", &R::subjects));
    }
};

SubjectView viewOf(const DemoStatusWriter::SubjectStatus& subject) {
    SubjectView view{.userSid = subject.subjectPlatformId, .lockOwed = subject.lockOwed};
    const PolicyCoreStatusTarget* const target =
        subject.status ? DeviceLockRules::findDeviceScreenTimeTarget(*subject.status) : nullptr;
    view.hasScreenDevicePolicy = target != nullptr;
    if (target != nullptr) {
        view.device = DeviceView{.state = target->state,
                                 .reasonCode = target->reasonCode,
                                 .dailyLimitSeconds = target->dailyLimitSeconds,
                                 .remainingSeconds = target->remainingSeconds,
                                 .billableSeconds = target->usage.billableSeconds,
                                 .foregroundSeconds = target->usage.total.foregroundSeconds,
                                 .lockedSeconds = target->usage.total.lockedSeconds,
                                 .isLimitExhausted = DemoStatusWriter::isLimitExhausted(*target)};
    }
    return view;
}

}  // namespace

DemoStatusWriter::DemoStatusWriter(const DaemonPaths& paths, platform::LogSink* logSink)
    : filePath_(paths.demoStatusFile), logger_(daemonLogger(LogCategory::demoStatus, logSink)) {}

bool DemoStatusWriter::isLimitExhausted(const PolicyCoreStatusTarget& deviceTarget) {
    using contracts::UnicodeText::equalsIgnoringCase;
    if (deviceTarget.dailyLimitSeconds < 1) return false;
    if (deviceTarget.remainingSeconds < 1) return true;
    return equalsIgnoringCase(deviceTarget.state, blockedState) ||
           equalsIgnoringCase(deviceTarget.reasonCode, screenTimeExhaustedReason);
}

std::string DemoStatusWriter::encode(std::span<const SubjectStatus> subjects, contracts::Timestamp generatedAtUtc) {
    Document document{.generatedAtUtc = generatedAtUtc};
    document.subjects.reserve(subjects.size());
    for (const SubjectStatus& subject : subjects) document.subjects.push_back(viewOf(subject));
    // Only a real number that is not finite fails to encode, and the document holds none.
    return coding::Encoder(style).encode(document).value_or(std::string());
}

void DemoStatusWriter::write(std::span<const SubjectStatus> subjects, contracts::Timestamp generatedAtUtc) {
    const std::string text = encode(subjects, generatedAtUtc);
    std::lock_guard lock(mutex_);
    if (const std::filesystem::path folder = filePath_.parent_path(); !folder.empty()) {
        if (const auto made = platform::createDirectoryTree(folder, directoryMode, platform::ExistingFolders::ownedByUs);
            !made) {
            logger_.debug("demo-status write failed: cannot create " + folder.string() + ": " + made.error().message);
            return;
        }
    }
    if (auto written = platform::writeWholeFileAtomically(filePath_, text, fileMode); !written) {
        logger_.debug("demo-status write failed: " + written.error().message);
    }
}

}  // namespace norvale::daemon
