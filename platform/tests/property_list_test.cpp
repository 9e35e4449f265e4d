#include "norvale/platform/property_list.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace norvale::platform {
namespace {

constexpr std::string_view xmlHead =
    R"(<?xml version="1.0" encoding="UTF-8"?><!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" )"
    R"("http://www.apple.com/DTDs/PropertyList-1.0.dtd"><plist version="1.0">)";

std::string xmlList(std::string_view body) { return std::string(xmlHead) + std::string(body) + "</plist>"; }

std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// `levels` of elements, the <plist> element the first of them.
std::string xmlNested(std::size_t levels) {
    return xmlList(repeated("<array>", levels - 1) + "<true/>" + repeated("</array>", levels - 1));
}

// A binary property list of `objects` (each one object's bytes), `top` the root: two-byte
// references, four-byte offsets.
std::string binaryList(const std::vector<std::string>& objects, std::uint64_t top) {
    const auto bigEndian = [](std::uint64_t value, int bytes) {
        std::string out;
        for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
        return out;
    };
    std::string out = "bplist00";
    std::vector<std::uint64_t> offsets;
    for (const std::string& object : objects) {
        offsets.push_back(out.size());
        out += object;
    }
    const std::uint64_t table = out.size();
    for (const std::uint64_t offset : offsets) out += bigEndian(offset, 4);
    out += std::string(6, '\0');
    out += '\x04';  // offset size
    out += '\x02';  // reference size
    out += bigEndian(objects.size(), 8) + bigEndian(top, 8) + bigEndian(table, 8);
    return out;
}

// An array object naming `references` (fewer than 15).
std::string arrayObject(const std::vector<std::uint16_t>& references) {
    std::string out(1, static_cast<char>(0xA0 | references.size()));
    for (const std::uint16_t reference : references) {
        out.push_back(static_cast<char>(reference >> 8));
        out.push_back(static_cast<char>(reference & 0xFF));
    }
    return out;
}

const std::string trueObject(1, '\x09');

// `arrays` arrays, each naming the next `fanOut` times, the last naming a Boolean.
std::string binaryChain(std::uint16_t arrays, std::size_t fanOut) {
    std::vector<std::string> objects;
    for (std::uint16_t i = 0; i < arrays; ++i) objects.push_back(arrayObject(std::vector<std::uint16_t>(fanOut, i + 1)));
    objects.push_back(trueObject);
    return binaryList(objects, 0);
}

const std::string settingsXml = xmlList(
    "<dict><key>com.norvale.lumisk.safari (TEAM)</key><dict><key>Enabled</key><true/>"
    "<key>GrantedPermissionOrigins</key><dict><key>*://*/*</key><date>4001-01-01T00:00:00Z</date></dict>"
    "</dict><!-- <array><array><array> --><key>note</key><string><![CDATA[<array><array>]]></string></dict>");

TEST(PropertyListBounds, ListsWithinTheBoundsParseAndOthersAreRefusedUnparsed) {
    const PropertyList settings = parsePropertyList(settingsXml);
    ASSERT_TRUE(isDictionary(settings.get())) << "tags in comments and CDATA are not counted";
    const std::string settingsBinary = binaryPropertyList(settings.get()).value();

    struct Case {
        const char* name;
        std::string bytes;
        std::string refusalStart;  // empty: within the bounds
    };
    const std::vector<Case> cases = {
        {"settings, XML", settingsXml, ""},
        {"settings, binary", settingsBinary, ""},
        {"XML nesting at the limit", xmlNested(maxPropertyListNesting), ""},
        {"XML nesting one level past it", xmlNested(maxPropertyListNesting + 1), "the property list nests deeper"},
        {"400,000 nested arrays (6 MB)", xmlNested(400'000), "the property list nests deeper"},
        {"XML of too many values", xmlList("<array>" + repeated("<true/>", maxPropertyListNodes) + "</array>"),
         "the property list holds more than"},
        {"binary nesting at the limit", binaryChain(maxPropertyListNesting, 1), ""},
        {"binary nesting one level past it", binaryChain(maxPropertyListNesting + 1, 1), "the property list nests deeper"},
        // 2^40 values once every reference is followed, in a few hundred bytes.
        {"binary values named twice per level", binaryChain(40, 2), "the property list holds more than"},
        {"binary array holding itself", binaryList({arrayObject({0})}, 0), "the binary property list is malformed"},
        {"binary reference past the objects", binaryList({arrayObject({7})}, 0), "the binary property list is malformed"},
        {"binary root past the objects", binaryList({trueObject}, 3), "the binary property list is malformed"},
        {"binary trailer cut off", binaryList({trueObject}, 0).substr(0, 30), "the binary property list is malformed"},
        {"larger than the cap", xmlList(std::string(maxPropertyListBytes, ' ')), "the property list is larger than"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto refusal = propertyListRefusal(c.bytes);
        if (c.refusalStart.empty()) {
            EXPECT_FALSE(refusal.has_value()) << *refusal;
            EXPECT_NE(parsePropertyList(c.bytes), nullptr);
        } else {
            ASSERT_TRUE(refusal.has_value());
            EXPECT_TRUE(refusal->starts_with(c.refusalStart)) << *refusal;
            EXPECT_EQ(parsePropertyList(c.bytes), nullptr);
        }
    }
}

}  // namespace
}  // namespace norvale::platform
