#include "norvale/platform/exec_file_format.hpp"

#include <elf.h>
#include <fcntl.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "norvale/platform/testing/temporary_folder.hpp"
#include "norvale/platform/unique_fd.hpp"

namespace norvale::platform {
namespace exec_file_format_cases {

// How to lay out a small ELF file: a load segment's header, then a PT_INTERP one when the file
// names an interpreter, then the interpreter's name. Each setter changes one thing of the default.
struct ElfLayout {
    std::string interpreter;    // without its NUL; none when empty and not `emptyName`
    bool terminated = true;     // the name ends with its NUL
    bool emptyName = false;     // a PT_INTERP of the NUL alone
    std::uint64_t tableAt = 0;  // where the program headers lie; 0: right after the header
    std::uint64_t nameAt = 0;   // where the name lies; 0: right after the program headers
    std::uint16_t type = ET_DYN;
    unsigned char byteOrder = ELFDATA2LSB;
    int entrySizeChange = 0;    // added to the true size of a program header

    static ElfLayout naming(std::string name) {
        ElfLayout layout;
        layout.interpreter = std::move(name);
        return layout;
    }
    ElfLayout& withoutNul() { return terminated = false, *this; }
    ElfLayout& namingNothing() { return emptyName = true, *this; }
    ElfLayout& tableAtOffset(std::uint64_t offset) { return tableAt = offset, *this; }
    ElfLayout& nameAtOffset(std::uint64_t offset) { return nameAt = offset, *this; }
    ElfLayout& ofType(std::uint16_t value) { return type = value, *this; }
    ElfLayout& inByteOrder(unsigned char value) { return byteOrder = value, *this; }
    ElfLayout& entrySizeChangedBy(int bytes) { return entrySizeChange = bytes, *this; }
};

template <typename Header, typename ProgramHeader>
std::string elfImage(const ElfLayout& layout, unsigned char elfClass) {
    const bool named = !layout.interpreter.empty() || layout.emptyName;
    const std::uint16_t count = named ? 2 : 1;
    const std::uint64_t tableAt = layout.tableAt != 0 ? layout.tableAt : sizeof(Header);
    const std::uint64_t nameAt = layout.nameAt != 0 ? layout.nameAt : tableAt + count * sizeof(ProgramHeader);
    std::string name = layout.interpreter;
    if (layout.terminated) name.push_back('\0');

    Header header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = elfClass;
    header.e_ident[EI_DATA] = layout.byteOrder;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = layout.type;
    header.e_machine = elfClass == ELFCLASS64 ? EM_X86_64 : EM_386;
    header.e_version = EV_CURRENT;
    header.e_phoff = static_cast<decltype(header.e_phoff)>(tableAt);
    header.e_ehsize = sizeof(Header);
    header.e_phentsize = static_cast<std::uint16_t>(sizeof(ProgramHeader) + layout.entrySizeChange);
    header.e_phnum = count;

    std::string image(std::max<std::uint64_t>(tableAt + count * sizeof(ProgramHeader), nameAt + name.size()), '\0');
    std::memcpy(image.data(), &header, sizeof header);
    ProgramHeader load{};
    load.p_type = PT_LOAD;
    std::memcpy(image.data() + tableAt, &load, sizeof load);
    if (named) {
        ProgramHeader interp{};
        interp.p_type = PT_INTERP;
        interp.p_offset = static_cast<decltype(interp.p_offset)>(nameAt);
        interp.p_filesz = static_cast<decltype(interp.p_filesz)>(name.size());
        std::memcpy(image.data() + tableAt + sizeof load, &interp, sizeof interp);
        std::memcpy(image.data() + nameAt, name.data(), name.size());
    }
    return image;
}

std::string elf64(const ElfLayout& layout) { return elfImage<Elf64_Ehdr, Elf64_Phdr>(layout, ELFCLASS64); }
std::string elf32(const ElfLayout& layout) { return elfImage<Elf32_Ehdr, Elf32_Phdr>(layout, ELFCLASS32); }

ExecFileFormat formatOfFile(const std::filesystem::path& file) {
    const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) throw std::runtime_error("cannot open " + file.string());
    return readExecFileFormat(fd.get());
}

ExecFileFormat elfNaming(std::string interpreter) { return {ExecFileKind::elf, std::move(interpreter)}; }
ExecFileFormat scriptNaming(std::string interpreter) { return {ExecFileKind::script, std::move(interpreter)}; }
const ExecFileFormat otherFile{};

TEST(ExecFileFormatTest, ReadsWhatTheKernelWouldRunAFileAs) {
    const std::string loader = "/lib64/ld-linux-x86-64.so.2";
    const std::string longName = "/" + std::string(300, 'n');
    const struct {
        const char* name;
        std::string content;
        ExecFileFormat expected;
    } cases[] = {
        {"dynamic program", elf64(ElfLayout::naming(loader)), elfNaming(loader)},
        {"static program", elf64(ElfLayout()), elfNaming("")},
        {"fixed-address program", elf64(ElfLayout::naming(loader).ofType(ET_EXEC)), elfNaming(loader)},
        {"32-bit program", elf32(ElfLayout::naming("/lib/ld-linux.so.2")), elfNaming("/lib/ld-linux.so.2")},
        {"headers past the first read", elf64(ElfLayout::naming(loader).tableAtOffset(5000)), elfNaming(loader)},
        {"loader's name past the first read", elf64(ElfLayout::naming(loader).nameAtOffset(9000)), elfNaming(loader)},
        {"loader's name without its NUL", elf64(ElfLayout::naming(loader).withoutNul()), otherFile},
        {"empty loader name", elf64(ElfLayout().namingNothing()), otherFile},
        {"relocatable object", elf64(ElfLayout().ofType(ET_REL)), otherFile},
        {"other byte order", elf64(ElfLayout::naming(loader).inByteOrder(ELFDATA2MSB)), otherFile},
        {"odd program header size", elf64(ElfLayout::naming(loader).entrySizeChangedBy(8)), otherFile},
        {"cut inside the header", elf64(ElfLayout()).substr(0, 40), otherFile},
        {"cut in the program headers", elf64(ElfLayout::naming(loader)).substr(0, sizeof(Elf64_Ehdr) + 60), otherFile},
        {"script", "#!/bin/sh\necho\n", scriptNaming("/bin/sh")},
        {"script with an argument", "#! /usr/bin/env python3\n", scriptNaming("/usr/bin/env")},
        {"tabs and trailing blanks", "#!\t/bin/bash -e  \t\n", scriptNaming("/bin/bash")},
        {"no newline in a short file", "#!/bin/sh", scriptNaming("/bin/sh")},
        {"relative interpreter", "#!python\n", scriptNaming("python")},
        {"carriage return kept", "#!/bin/sh\r\n", scriptNaming("/bin/sh\r")},
        {"name cut by the kernel's head", "#!" + longName, otherFile},
        {"long argument cut, name whole", "#!/bin/sh " + std::string(300, 'a'), scriptNaming("/bin/sh")},
        {"no interpreter", "#!   \n", otherFile},
        {"plain text", "echo hello\n", otherFile},
        {"empty file", "", otherFile},
    };
    testing::TemporaryFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(formatOfFile(folder.write("file", c.content)), c.expected);
    }
}

TEST(ExecFileFormatTest, ReadsProgramsOfThisMachine) {
    const ExecFileFormat dynamic = formatOfFile("/bin/true");
    EXPECT_EQ(dynamic.kind, ExecFileKind::elf);
    EXPECT_TRUE(dynamic.interpreter.starts_with('/')) << dynamic.interpreter;
    // Debian's ldconfig is linked static (as a position-independent program).
    EXPECT_EQ(formatOfFile("/sbin/ldconfig"), elfNaming(""));
}

}  // namespace exec_file_format_cases
}  // namespace norvale::platform
