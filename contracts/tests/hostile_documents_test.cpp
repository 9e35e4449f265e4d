// Every document the contracts layer reads from bytes, fed text that a damaged disk or a hostile
// peer could hand it: each reader gives its documented "unreadable" answer and never throws or
// crashes.

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "norvale/contracts/companion_coding.hpp"
#include "norvale/contracts/companion_request.hpp"
#include "norvale/contracts/companion_response.hpp"
#include "norvale/contracts/lumisk_access_status.hpp"
#include "norvale/contracts/lumisk_browser_policy.hpp"
#include "norvale/contracts/vantor_beacon.hpp"
#include "norvale/contracts/vantor_health_report.hpp"
#include "norvale/contracts/vantor_safeguard_store.hpp"
#include "norvale/contracts/vantor_setup_handoff.hpp"
#include "norvale/platform/testing/temporary_folder.hpp"

namespace norvale::contracts {
namespace {

namespace fs = std::filesystem;
using coding::Json;
using namespace std::chrono;

const Timestamp kAt = Timestamp{sys_days(year{2025} / 3 / 1)} + hours(10);
constexpr std::string_view kSlot = "\"@slot@\"";

// One reader: a valid document holding the text kSlot as the value of `slotKey` (an integer
// field of the record, or a key it ignores), and whether the reader accepts a text.
struct Reader {
    std::string name;
    std::string document;
    bool slotIsInteger;
    std::function<bool(const std::string& text)> accepts;
};

std::string withSlot(const std::string& encoded, const std::string& slotKey) {
    Json json = Json::parse(encoded);
    json[slotKey] = "@slot@";
    return json.dump();
}

std::string filled(const Reader& reader, std::string_view value) {
    std::string text = reader.document;
    text.replace(text.find(kSlot), kSlot.size(), value);
    return text;
}

class HostileDocuments : public ::testing::Test {
protected:
    // Writes `text` to a new file and gives its path.
    fs::path file(const std::string& text) { return folder_.write("doc-" + std::to_string(++files_) + ".json", text); }

    std::vector<Reader> readers() {
        VantorSafeguardConfiguration safeguards;
        safeguards.remoteDeviceName = "marker";
        const VantorSafeguardStore store(VantorSafeguardStore::Locations{.systemFile = "", .userFile = std::nullopt});
        const auto handoff = VantorSetupHandoff::make("Parent", 501, "kid", 1001, true, true, "/opt/app", kAt);
        const CompanionPipeRequest request{.command = "poll", .remainingSeconds = 60};
        CompanionPipeResponse response;
        response.generatedAtUtc = kAt;
        const VantorHealthReport report{.generatedAt = kAt, .safeguardPath = "/etc/x"};
        const std::string pinned(LumiskBrowserPolicy::pinnedForcelistEntry);

        return {
            {"safeguards file", withSlot(*VantorSafeguardStore::encode(safeguards), "extraSetting"), false,
             [this, store](const std::string& text) {
                 const fs::path path = file(text);
                 return store.load(path.string()).remoteDeviceName == "marker";
             }},
            {"safeguards text", withSlot(*VantorSafeguardStore::encode(safeguards), "extraSetting"), false,
             [](const std::string& text) { return VantorSafeguardStore::decode(text).has_value(); }},
            {"setup hand-off", withSlot(*HandoffCoding::makeEncoder().encode(handoff), "parentUid"), true,
             [this](const std::string& text) { return VantorSetupHandoffStore::load(file(text)).has_value(); }},
            {"access status",
             withSlot(*LumiskAccessStatus::makeEncoder().encode(LumiskAccessStatus{true, kAt}), "extra"), false,
             [this](const std::string& text) { return LumiskAccessStatus::read(file(text)).has_value(); }},
            {"companion answer", withSlot(*CompanionCoding::makeEncoder().encode(response), "extra"), false,
             [](const std::string& text) {
                 return CompanionCoding::makeDecoder().decode<CompanionPipeResponse>(text).has_value();
             }},
            {"companion request", withSlot(*CompanionCoding::makeEncoder().encode(request), "remaining_seconds"), true,
             [](const std::string& text) {
                 return CompanionCoding::makeDecoder().decode<CompanionPipeRequest>(text).has_value();
             }},
            {"health report", withSlot(*HealthCoding::makeEncoder().encode(report), "extra"), false,
             [](const std::string& text) {
                 return HealthCoding::makeDecoder().decode<VantorHealthReport>(text).has_value();
             }},
            {"browser policy", withSlot(Json{{"ExtensionInstallForcelist", {pinned}}}.dump(), "Limit"), false,
             [pinned](const std::string& text) { return LumiskBrowserPolicy::forcedEntry(text) == pinned; }},
        };
    }

    platform::testing::TemporaryFolder folder_;
    int files_ = 0;
};

TEST_F(HostileDocuments, EachReaderRefusesWhatItCannotTrustAndNeverThrows) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    for (const Reader& reader : readers()) {
        SCOPED_TRACE(reader.name);
        ASSERT_TRUE(reader.accepts(filled(reader, "7"))) << "the valid document must read: " << filled(reader, "7");
        const std::string valid = filled(reader, "7");
        const struct {
            const char* what;
            std::string text;
            bool accepted;
        } cases[] = {
            {"a number beyond a double", filled(reader, "1e999"), false},
            {"a negative number beyond a double", filled(reader, "-1e999"), false},
            // Read as a real: no integer field takes it, a key that is ignored may hold it.
            {"an integer beyond 64 bits", filled(reader, "18446744073709551616"), !reader.slotIsInteger},
            {"100,000 levels of nesting", filled(reader, deep), false},
            {"a text where a value belongs", filled(reader, reader.slotIsInteger ? "\"7\"" : "{}"), !reader.slotIsInteger},
            {"a list for the document", "[" + valid + "]", false},
            {"a text for the document", "\"" + std::string(100, 'x') + "\"", false},
            {"the document cut short", valid.substr(0, valid.size() / 2), false},
            {"the last byte missing", valid.substr(0, valid.size() - 1), false},
            {"0 bytes", "", false},
            {"no JSON at all", "secret content", false},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            bool accepted = false;
            EXPECT_NO_THROW(accepted = reader.accepts(c.text));
            EXPECT_EQ(accepted, c.accepted);
        }
    }
}

// What a file reader finds in place of its file must not hold it up or lead it elsewhere: a pipe
// with no writer, a link to a valid document, a folder.
TEST_F(HostileDocuments, FileReadersRefuseAPipeALinkOrAFolderAtOnce) {
    const auto handoff = VantorSetupHandoff::make("Parent", 501, "kid", 1001, true, true, "/opt/app", kAt);
    const struct {
        const char* name;
        std::string valid;
        std::function<bool(const fs::path&)> reads;
    } readers[] = {
        {"setup hand-off", *HandoffCoding::makeEncoder().encode(handoff),
         [](const fs::path& path) { return VantorSetupHandoffStore::load(path).has_value(); }},
        {"access status", *LumiskAccessStatus::makeEncoder().encode(LumiskAccessStatus{true, kAt}),
         [](const fs::path& path) { return LumiskAccessStatus::read(path).has_value(); }},
        {"beacon origin", "https://www.example.com",
         [](const fs::path& path) { return VantorBeacon::readOrigin(path).has_value(); }},
    };
    for (const auto& reader : readers) {
        SCOPED_TRACE(reader.name);
        const fs::path target = file(reader.valid);
        ASSERT_TRUE(reader.reads(target));

        const fs::path link = folder_ / (std::string(reader.name) + " link");
        fs::create_symlink(target, link);
        const fs::path pipe = folder_ / (std::string(reader.name) + " pipe");
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
        const fs::path directory = folder_ / (std::string(reader.name) + " folder");
        fs::create_directory(directory);

        EXPECT_FALSE(reader.reads(link));
        EXPECT_FALSE(reader.reads(pipe));
        EXPECT_FALSE(reader.reads(directory));
        EXPECT_FALSE(reader.reads(folder_ / "absent"));
    }
}

// Root reads the safeguards file only when root alone could have written it: a pipe or a link in
// its place gives the record with every default, at once.
TEST_F(HostileDocuments, RootsSafeguardsReadRefusesAPipeOrALink) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to own the files";
    ::chmod(folder_.path().c_str(), 0755);
    VantorSafeguardConfiguration safeguards;
    safeguards.remoteDeviceName = "marker";
    const fs::path target = folder_.write("real.json", *VantorSafeguardStore::encode(safeguards));
    const VantorSafeguardStore store(
        VantorSafeguardStore::Locations{.systemFile = "", .userFile = std::nullopt, .readsOnlyRootOwnedFiles = true});
    ASSERT_EQ(store.load(target.string()).remoteDeviceName, "marker");

    fs::create_symlink(target, folder_ / "link.json");
    ASSERT_EQ(::mkfifo((folder_ / "pipe.json").c_str(), 0600), 0);
    EXPECT_EQ(store.load((folder_ / "link.json").string()).remoteDeviceName, "");
    EXPECT_EQ(store.load((folder_ / "pipe.json").string()).remoteDeviceName, "");
}

}  // namespace
}  // namespace norvale::contracts
