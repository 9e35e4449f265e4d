// The built shared library as a program loads it: from a folder of its own, with exactly the ten
// functions in its dynamic symbol table, and with result buffers that outlive the engine.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "c_buffer.hpp"
#include "norvale_policy_core.h"

namespace norvale::policy::testing_c {
namespace {

namespace fs = std::filesystem;

const std::set<std::string> kExported = {
    "norvale_core_create",          "norvale_core_destroy",         "norvale_core_replace_policy",
    "norvale_core_submit_event",    "norvale_core_tick",            "norvale_core_query_status",
    "norvale_core_export_snapshot", "norvale_core_import_snapshot", "norvale_core_build_info",
    "norvale_core_free_buffer",
};

// Read in one piece: the instrumented library is over 100 MB, too much to take a byte at a time.
std::vector<char> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> image(fs::file_size(path));
    in.read(image.data(), static_cast<std::streamsize>(image.size()));
    image.resize(static_cast<std::size_t>(in.gcount()));
    return image;
}

template <class T>
bool read_at(const std::vector<char>& image, std::uint64_t offset, T& out) {
    if (offset > image.size() || image.size() - offset < sizeof(T)) return false;
    std::memcpy(&out, image.data() + offset, sizeof(T));
    return true;
}

// The names of the symbols that an ELF shared object defines in its dynamic symbol table.
std::set<std::string> defined_dynamic_symbols(const fs::path& path) {
    const std::vector<char> image = read_file(path);
    Elf64_Ehdr header{};
    if (!read_at(image, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64) {
        ADD_FAILURE() << path << " is not a 64-bit ELF file";
        return {};
    }
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    for (std::size_t i = 0; i < sections.size(); ++i) {
        if (!read_at(image, header.e_shoff + i * header.e_shentsize, sections[i])) return {};
    }
    std::set<std::string> names;
    for (const Elf64_Shdr& section : sections) {
        if (section.sh_type != SHT_DYNSYM || section.sh_link >= sections.size()) continue;
        const Elf64_Shdr& strings = sections[section.sh_link];
        for (std::uint64_t at = 0; at + sizeof(Elf64_Sym) <= section.sh_size; at += sizeof(Elf64_Sym)) {
            Elf64_Sym symbol{};
            if (!read_at(image, section.sh_offset + at, symbol)) break;
            const unsigned binding = ELF64_ST_BIND(symbol.st_info);
            if (symbol.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK)) continue;
            if (symbol.st_name >= strings.sh_size) continue;
            names.insert(std::string(image.data() + strings.sh_offset + symbol.st_name));
        }
    }
    return names;
}

// The built library copied into a temporary folder of its own and loaded from there.
class LoadedCopy : public testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::path(testing::TempDir()) / ("norvale_policy_core_copy_" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        copy_ = folder_ / fs::path(NORVALE_POLICY_CORE_LIBRARY).filename();
        fs::copy_file(NORVALE_POLICY_CORE_LIBRARY, copy_);
        library_ = dlopen(copy_.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << dlerror();
    }

    void TearDown() override {
        if (library_ != nullptr) dlclose(library_);
        fs::remove_all(folder_);
    }

    // The function `name` of the loaded copy.
    template <class Function>
    Function* function(const char* name) {
        void* found = dlsym(library_, name);
        EXPECT_NE(found, nullptr) << name << ": " << dlerror();
        Dl_info where{};
        if (found != nullptr && dladdr(found, &where) != 0) {
            EXPECT_EQ(fs::path(where.dli_fname).filename(), copy_.filename());
            EXPECT_EQ(fs::canonical(where.dli_fname).parent_path(), fs::canonical(folder_));
        }
        return reinterpret_cast<Function*>(found);
    }

    fs::path folder_;
    fs::path copy_;
    void* library_ = nullptr;
};

TEST_F(LoadedCopy, ExportsExactlyTheTenFunctions) {
    EXPECT_EQ(defined_dynamic_symbols(copy_), kExported);
    for (const std::string& name : kExported) EXPECT_NE(dlsym(library_, name.c_str()), nullptr) << name;
}

TEST_F(LoadedCopy, BuffersStayValidAfterDestroyUntilFreed) {
    auto* create = function<decltype(norvale_core_create)>("norvale_core_create");
    auto* export_snapshot = function<decltype(norvale_core_export_snapshot)>("norvale_core_export_snapshot");
    auto* build_info = function<decltype(norvale_core_build_info)>("norvale_core_build_info");
    auto* destroy = function<decltype(norvale_core_destroy)>("norvale_core_destroy");
    auto* free_buffer = function<decltype(norvale_core_free_buffer)>("norvale_core_free_buffer");
    ASSERT_TRUE(create && export_snapshot && build_info && destroy && free_buffer);

    const std::string config = R"({"schema_version":1,"type":"core_config","device_id":"d","platform":"linux",)"
                               R"("day_reset_time_local":"04:00","warning_threshold_seconds":[300]})";
    void* handle = nullptr;
    NorvaleBuffer created{};
    ASSERT_EQ(create(bytes(config), config.size(), &handle, &created), 0);
    NorvaleBuffer exported{};
    export_snapshot(handle, &exported);
    NorvaleBuffer info{};
    ASSERT_EQ(build_info(&info), 0);
    ASSERT_EQ(destroy(handle), 0);

    auto text = [](const NorvaleBuffer& buffer) {
        return std::string(reinterpret_cast<const char*>(buffer.pointer), buffer.length);
    };
    EXPECT_EQ(text(created), R"({"schema_version":1,"type":"core_create_result","platform":"linux",)"
                             R"("day_reset_time_local":"04:00","warning_threshold_seconds":[300]})");
    EXPECT_TRUE(text(exported).starts_with(R"({"schema_version":1,"type":")")) << text(exported);
    EXPECT_TRUE(text(info).starts_with(R"({"schema_version":1,"type":"core_build_info",)")) << text(info);
    free_buffer(created.pointer, created.length);
    free_buffer(exported.pointer, exported.length);
    free_buffer(info.pointer, info.length);
}

}  // namespace
}  // namespace norvale::policy::testing_c
