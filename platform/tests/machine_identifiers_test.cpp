#include "norvale/platform/machine_identifiers.hpp"

#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

namespace norvale::platform {
namespace {

namespace fs = std::filesystem;

class MachineIdentifiersTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "norvale-machine-ids-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        fs::create_directories(root_ / "sys/class/dmi/id");
        fs::create_directories(root_ / "etc");
    }
    void TearDown() override { fs::remove_all(root_); }

    void put(const char* relative, const std::string& contents) { std::ofstream(root_ / relative) << contents; }

    fs::path root_;
};

TEST_F(MachineIdentifiersTest, ReadsEachIdentifierAsItStands) {
    put("sys/class/dmi/id/product_uuid", "4c4c4544-0042-3510-8052-b4c04f333232\n");
    put("sys/class/dmi/id/product_serial", "  C02XK0AAJG5H\n");
    put("etc/machine-id", "0123456789abcdef0123456789abcdef\n");

    const auto ids = SystemMachineIdentifierReader(root_).read();

    EXPECT_EQ(ids.platformUuid, "4c4c4544-0042-3510-8052-b4c04f333232\n");
    EXPECT_EQ(ids.serialNumber, "  C02XK0AAJG5H\n");
    EXPECT_EQ(ids.machineId, "0123456789abcdef0123456789abcdef\n");
}

TEST_F(MachineIdentifiersTest, AnUnreadableIdentifierIsAbsent) {
    put("etc/machine-id", "0123456789abcdef0123456789abcdef\n");

    const auto ids = SystemMachineIdentifierReader(root_).read();

    EXPECT_EQ(ids.platformUuid, std::nullopt);
    EXPECT_EQ(ids.serialNumber, std::nullopt);
    EXPECT_TRUE(ids.machineId.has_value());
}

}  // namespace
}  // namespace norvale::platform
