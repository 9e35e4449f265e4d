#include "norvale/contracts/vantor_beacon.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace norvale::contracts {
namespace {

namespace fs = std::filesystem;

TEST(WwwOrigin, DerivesTheWebOriginFromAnApiAddress) {
    struct Case {
        const char* address;
        std::optional<std::string> origin;
    };
    const Case cases[] = {
        {"  https://API.Norvale.Example/v1/devices?x=1 \n", "https://www.norvale.example"},
        {"https://api.example.com", "https://www.example.com"},
        {"https://user@Api.Example.com:8443/path", "https://www.example.com"},
        {"http://api.example.com", std::nullopt},
        {"HTTPS://api.example.com", std::nullopt},
        {"https://www.example.com", std::nullopt},
        {"https://apis.example.com", std::nullopt},
        {"https:///path", std::nullopt},
        {"not an address", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const auto origin = VantorBeacon::wwwOrigin(c.address);
        EXPECT_EQ(origin ? std::optional(origin->text()) : std::nullopt, c.origin);
    }
}

TEST(DefaultOrigin, IsAnHttpsOriginWithoutPath) {
    const auto origin = Url::parse(VantorBeacon::defaultOrigin);
    ASSERT_TRUE(origin.has_value());
    EXPECT_EQ(origin->scheme, "https");
    EXPECT_EQ(origin->path, "");
}

class OriginFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "norvale-origin-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        file_ = dir_ / "beacon-origin.txt";
    }
    void TearDown() override { fs::remove_all(dir_); }

    void put(const std::string& contents) { std::ofstream(file_, std::ios::binary) << contents; }
    std::string contents() {
        std::ifstream in(file_, std::ios::binary);
        std::stringstream out;
        out << in.rdbuf();
        return out.str();
    }

    fs::path dir_;
    fs::path file_;
};

TEST_F(OriginFileTest, ReadsAnHttpOrHttpsOriginOnly) {
    struct Case {
        std::string contents;
        std::optional<std::string> origin;
    };
    const Case cases[] = {
        {"https://www.example.com", "https://www.example.com"},
        {"https://www.example.com/\n", "https://www.example.com/"},
        {"  http://127.0.0.1:8080\r\n", "http://127.0.0.1:8080"},
        {"https://www.example.com/beacons", std::nullopt},
        {"https://", std::nullopt},
        {"ftp://www.example.com", std::nullopt},
        {"https://www.ex\xff" "ample.com", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.contents);
        put(c.contents);
        const auto origin = VantorBeacon::readOrigin(file_);
        EXPECT_EQ(origin ? std::optional(origin->text()) : std::nullopt, c.origin);
    }
    fs::remove(file_);
    EXPECT_EQ(VantorBeacon::readOrigin(file_), std::nullopt);
}

TEST_F(OriginFileTest, WritesTheOriginAloneWithMode0644AndRemovesItWhenAbsent) {
    const auto origin = VantorBeacon::wwwOrigin("https://api.example.com");
    VantorBeacon::writeOrigin(origin, file_);

    EXPECT_EQ(contents(), "https://www.example.com");
    struct stat info {};
    ASSERT_EQ(::stat(file_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_EQ(VantorBeacon::readOrigin(file_), origin);

    VantorBeacon::writeOrigin(std::nullopt, file_);
    EXPECT_FALSE(fs::exists(file_));
    VantorBeacon::writeOrigin(std::nullopt, file_);  // already gone: nothing to report
    VantorBeacon::writeOrigin(origin, dir_ / "missing" / "beacon-origin.txt");  // ignored failure
}

}  // namespace
}  // namespace norvale::contracts
