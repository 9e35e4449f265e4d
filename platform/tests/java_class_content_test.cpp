#include "norvale/platform/java_class_content.hpp"

#include <fcntl.h>

#include <string>

#include <gtest/gtest.h>

#include "norvale/platform/testing/temporary_folder.hpp"
#include "norvale/platform/testing/zip_archive.hpp"
#include "norvale/platform/unique_fd.hpp"

namespace norvale::platform {
namespace java_class_content_cases {

using testing::zipArchive;

bool mayHoldClasses(const testing::TemporaryFolder& folder, const std::string& content) {
    const UniqueFd fd(::open(folder.write("file", content).c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) throw std::runtime_error("cannot open the test's file");
    return mayHoldJavaClasses(fd.get());
}

TEST(JavaClassContentTest, TellsFilesAJavaVirtualMachineCanLoadClassesFromWhateverTheirNames) {
    const std::string jar = zipArchive({"META-INF/MANIFEST.MF", "game/Main.class"});
    const std::string document = zipArchive({"mimetype", "content.xml", "styles.xml"});
    // A directory longer than one read, its class named at its end.
    std::vector<std::string> many(4000, "resources/picture-of-the-game-world.png");
    many.push_back("game/Main.class");
    // An end record of an empty directory after the archive's own, as trailing bytes: the machine
    // passes over one that leads to no directory of its kind and finds the archive's.
    const std::string trailingRecord = std::string("PK\x05\x06", 4) + std::string(18, '\0');
    std::string zip64 = document;
    zip64.insert(zip64.size() - 22, std::string("PK\x06\x07", 4) + std::string(16, '\0'));
    const struct {
        const char* what;
        std::string content;
        bool classes;
    } cases[] = {
        {"a class file", "\xCA\xFE\xBA\xBE" + std::string(40, '\0'), true},
        {"a jar", jar, true},
        {"a jar after a script that starts it", "#!/bin/sh\nexec java -jar \"$0\"\n" + jar, true},
        {"a jar with a comment", zipArchive({"game/Main.class"}, "built by the child"), true},
        {"a jar whose class is named past the first read", zipArchive(many), true},
        {"a jar with an empty archive's end record after it", jar + trailingRecord, true},
        {"a zip64 archive, not followed", zip64, true},
        {"a document that is a zip archive of no classes", document, false},
        {"a zip archive of no classes with a comment", zipArchive({"notes.txt"}, "no classes here"), false},
        {"an end record leading to no directory", std::string("PK\x05\x06", 4) + std::string(8, '\0') +
                                                       std::string("\xFF\xFF\x00\x00", 4) + std::string(6, '\0'),
         false},
        {"text", "a game's saved state\n", false},
        {"an empty file", "", false},
        {"three bytes of a class file", "\xCA\xFE\xBA", false},
    };
    testing::TemporaryFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(mayHoldClasses(folder, c.content), c.classes);
    }
}

TEST(JavaClassContentTest, AJdkArchiveOfThisMachineHoldsClasses) {
    // The compiler's class path reads the platform's classes from this archive.
    const char* jrtFileSystem = "/usr/lib/jvm/java-17-openjdk-amd64/lib/jrt-fs.jar";
    const UniqueFd fd(::open(jrtFileSystem, O_RDONLY | O_CLOEXEC));
    if (!fd) GTEST_SKIP() << jrtFileSystem << " is not installed";
    EXPECT_TRUE(mayHoldJavaClasses(fd.get()));
}

}  // namespace java_class_content_cases
}  // namespace norvale::platform
