#include "model/service_unit_autostart.hpp"

#include <gtest/gtest.h>

#include "norvale/platform/testing/temporary_folder.hpp"

namespace norvale::app {
namespace {

TEST(ServiceUnitAutostart, ReadsWantedByAndRestartFromTheirOwnSections) {
    struct Case {
        const char* name;
        const char* text;
        ServiceUnitAutostart expected;
    };
    const Case cases[] = {
        {"both", "[Service]\nExecStart=/x\nRestart=always\n[Install]\nWantedBy=multi-user.target\n", {true, true}},
        {"neither", "[Unit]\nDescription=x\n[Service]\nExecStart=/x\n", {false, false}},
        {"restart no", "[Service]\nRestart=no\n", {false, false}},
        {"restart on failure, spaces around", "[Service]\n  Restart = on-failure  \n", {false, true}},
        {"a later restart replaces", "[Service]\nRestart=always\nRestart=no\n", {false, false}},
        {"empty restart", "[Service]\nRestart=\n", {false, false}},
        {"wanted by, crlf", "[Install]\r\nWantedBy=graphical.target\r\n", {true, false}},
        {"empty wanted by clears", "[Install]\nWantedBy=multi-user.target\nWantedBy=\n", {false, false}},
        {"names after a clear count", "[Install]\nWantedBy=\nWantedBy=multi-user.target\n", {true, false}},
        {"keys in the wrong section", "[Unit]\nWantedBy=multi-user.target\n[Install]\nRestart=always\n", {false, false}},
        {"before any section", "WantedBy=multi-user.target\nRestart=always\n", {false, false}},
        {"comments", "[Service]\n#Restart=always\n;Restart=always\n[Install]\n# WantedBy=x\n", {false, false}},
        {"case matters", "[install]\nwantedby=multi-user.target\n[Service]\nrestart=always\n", {false, false}},
        {"no final newline", "[Install]\nWantedBy=multi-user.target", {true, false}},
        {"empty", "", {false, false}},
    };
    for (const auto& c : cases) EXPECT_EQ(serviceUnitAutostart(c.text), c.expected) << c.name;
}

TEST(ServiceUnitAutostart, AFileThatCannotBeReadGivesNoAnswer) {
    const platform::testing::TemporaryFolder folder;
    EXPECT_EQ(readServiceUnitAutostart(folder / "missing.service"), std::nullopt);
    std::filesystem::create_directory(folder / "folder.service");
    EXPECT_EQ(readServiceUnitAutostart(folder / "folder.service"), std::nullopt);
    const auto file = folder.write("x.service", "[Service]\nRestart=always\n");
    EXPECT_EQ(readServiceUnitAutostart(file), (ServiceUnitAutostart{false, true}));
}

}  // namespace
}  // namespace norvale::app
