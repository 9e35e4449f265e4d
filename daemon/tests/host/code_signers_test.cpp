#include "monitoring/code_signers.hpp"

#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "../support/temporary_directory.hpp"

namespace norvale::daemon {
namespace {

using platform::StaticCodeSignature;

// Signatures as the test sets them per path; counts every read.
class ScriptedReader final : public platform::CodeSignatureReader {
public:
    std::optional<StaticCodeSignature> read(const std::filesystem::path& path) const override {
        std::lock_guard lock(mutex_);
        ++reads_[path.string()];
        const auto found = signatures_.find(path.string());
        if (found == signatures_.end()) return std::nullopt;
        return found->second;
    }
    void set(const std::string& path, std::optional<StaticCodeSignature> signature) {
        std::lock_guard lock(mutex_);
        if (signature) signatures_[path] = *signature;
        else signatures_.erase(path);
    }
    int reads(const std::string& path) const {
        std::lock_guard lock(mutex_);
        return reads_[path];
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, StaticCodeSignature> signatures_;
    mutable std::map<std::string, int> reads_;
};

TEST(CodeSignatureInspectorTest, SignedMeansValidAndNamingASigner) {
    struct Case {
        std::string name;
        StaticCodeSignature signature;
        CodeSignatureInfo info;
    };
    const std::vector<Case> cases = {
        {"unsigned", {}, {false, std::nullopt, std::nullopt, std::nullopt}},
        {"signed by a team", {true, "TEAM1", "com.example.tool", "Example Signing Authority"},
         {true, "TEAM1", "com.example.tool", "Example Signing Authority"}},
        {"modified after signing", {false, "TEAM1", "com.example.tool", "Example Signing Authority"},
         {false, "TEAM1", "com.example.tool", "Example Signing Authority"}},
        {"signed without a team", {true, std::nullopt, "a.out-1234", std::nullopt}, {true, std::nullopt, "a.out-1234", std::nullopt}},
        {"valid but naming no one", {true, std::nullopt, std::nullopt, std::nullopt},
         {false, std::nullopt, std::nullopt, std::nullopt}},
    };
    ScriptedReader reader;
    CodeSignatureInspector inspector(reader);
    for (const Case& c : cases) {
        reader.set("/bin/" + c.name, c.signature);
        EXPECT_EQ(inspector.inspect("/bin/" + c.name), c.info) << c.name;
    }
}

TEST(CodeSignatureInspectorTest, KeepsEveryAnswerButNoneByExactPath) {
    ScriptedReader reader;
    CodeSignatureInspector inspector(reader);

    EXPECT_EQ(inspector.inspect(""), std::nullopt);
    EXPECT_EQ(reader.reads(""), 0);  // no lookup at all

    // Nothing there yet: read each time until the file appears.
    EXPECT_EQ(inspector.inspect("/opt/tool"), std::nullopt);
    reader.set("/opt/tool", StaticCodeSignature{});
    EXPECT_EQ(inspector.inspect("/opt/tool"), CodeSignatureInfo{});
    EXPECT_EQ(reader.reads("/opt/tool"), 2);

    // Replaced on disk after the first answer: the kept answer stands.
    reader.set("/opt/tool", StaticCodeSignature{true, "TEAM1", "tool", std::nullopt});
    EXPECT_EQ(inspector.inspect("/opt/tool"), CodeSignatureInfo{});
    EXPECT_EQ(reader.reads("/opt/tool"), 2);

    // Another spelling of the same file is another path.
    EXPECT_EQ(inspector.inspect("/opt/./tool"), std::nullopt);
    EXPECT_EQ(reader.reads("/opt/./tool"), 1);
}

TEST(CodeSignatureInspectorTest, ThisSystemFindsEveryExecutableUnsigned) {
    testing::TemporaryDirectory root;
    const auto program = root.write("bin/tool", "#!/bin/sh\n");
    std::filesystem::create_symlink(program, root / "bin/link");
    const platform::UnsignedCodeSignatureReader system;
    CodeSignatureInspector inspector(system);
    EXPECT_EQ(inspector.inspect(program.string()), CodeSignatureInfo{});
    EXPECT_EQ(inspector.inspect((root / "bin/link").string()), CodeSignatureInfo{});
    EXPECT_EQ(inspector.inspect((root / "bin").string()), std::nullopt);
    EXPECT_EQ(inspector.inspect((root / "bin/missing").string()), std::nullopt);
}

}  // namespace
}  // namespace norvale::daemon
