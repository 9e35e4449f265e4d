#include "norvale/platform/exec_file_format.hpp"

#include <elf.h>
#include <linux/limits.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <limits>
#include <optional>
#include <span>

namespace norvale::platform {

namespace {

// How much of a file the kernel looks at to choose how to run it: a "#!" line is read from this.
constexpr std::size_t kernelHeadBytes = 256;
// The kernel refuses an ELF file whose program headers take more than its smallest page.
constexpr std::size_t maxProgramHeaderBytes = 4096;
// One read takes this much: enough for the ELF header and the program headers of nearly every
// program, and the loader's name that follows them.
constexpr std::size_t headBytes = 4096;

// Reads up to `into.size()` bytes at `offset`; how many it got (fewer at the end of the file or on
// an error).
std::size_t readAt(int fd, std::span<std::byte> into, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < into.size()) {
        if (offset + done > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) break;
        const ssize_t got = ::pread(fd, into.data() + done, into.size() - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

bool isSpaceOrTab(char c) { return c == ' ' || c == '\t'; }

// The first position in [first, last] (both included) that holds neither a space nor a tab.
std::optional<std::size_t> nextNonSpaceTab(const std::array<char, kernelHeadBytes>& line, std::size_t first,
                                           std::size_t last) {
    for (; first <= last; ++first) {
        if (!isSpaceOrTab(line[first])) return first;
    }
    return std::nullopt;
}

// The first position in [first, last] (both included) that ends a name: a space, a tab or a NUL.
std::optional<std::size_t> nextTerminator(const std::array<char, kernelHeadBytes>& line, std::size_t first,
                                          std::size_t last) {
    for (; first <= last; ++first) {
        if (isSpaceOrTab(line[first]) || line[first] == '\0') return first;
    }
    return std::nullopt;
}

// The interpreter a "#!" line names, by the kernel's rules: the line ends at the first newline of
// the head (a NUL before it ends the search); without one, the name must be followed by a space, a
// tab or a NUL within the head, or it may have been cut and the kernel refuses the file. The name
// runs from the first character after "#!" that is not a space or tab to the next space, tab or NUL.
std::optional<std::string> scriptInterpreter(std::span<const std::byte> head) {
    std::array<char, kernelHeadBytes> line{};  // zero beyond the end of a shorter file, as the kernel's
    std::memcpy(line.data(), head.data(), std::min(head.size(), line.size()));
    if (line[0] != '#' || line[1] != '!') return std::nullopt;
    const std::size_t last = line.size() - 1;

    std::optional<std::size_t> newline;
    for (std::size_t at = 0; at < line.size() && line[at] != '\0'; ++at) {
        if (line[at] == '\n') {
            newline = at;
            break;
        }
    }
    std::size_t end = 0;
    if (newline) {
        end = *newline;
    } else {
        const auto start = nextNonSpaceTab(line, 2, last);
        if (!start || !nextTerminator(line, *start, last)) return std::nullopt;
        end = last;
    }
    while (isSpaceOrTab(line[end - 1])) --end;  // stops at the '!' at the latest
    const auto name = nextNonSpaceTab(line, 2, end);
    if (!name || *name == end) return std::nullopt;
    const auto separator = nextTerminator(line, *name, end);
    const std::size_t nameEnd = separator ? *separator : end;
    return std::string(line.data() + *name, nameEnd - *name);
}

// An ELF file of one class: its header, its program headers and the first PT_INTERP among them,
// checked as the kernel's ELF loader checks them before it runs the file.
template <typename Header, typename ProgramHeader>
std::optional<ExecFileFormat> elfFormat(int fd, std::span<const std::byte> head) {
    Header header;
    if (head.size() < sizeof header) return std::nullopt;
    std::memcpy(&header, head.data(), sizeof header);
    if (header.e_type != ET_EXEC && header.e_type != ET_DYN) return std::nullopt;
    if (header.e_phentsize != sizeof(ProgramHeader)) return std::nullopt;
    const std::size_t tableBytes = std::size_t{header.e_phnum} * sizeof(ProgramHeader);
    if (tableBytes == 0 || tableBytes > maxProgramHeaderBytes) return std::nullopt;

    alignas(ProgramHeader) std::array<std::byte, maxProgramHeaderBytes> table;
    const std::uint64_t tableAt = header.e_phoff;
    if (tableAt <= head.size() && tableBytes <= head.size() - tableAt) {
        std::memcpy(table.data(), head.data() + tableAt, tableBytes);
    } else if (readAt(fd, std::span(table.data(), tableBytes), tableAt) != tableBytes) {
        return std::nullopt;
    }

    for (std::size_t index = 0; index < header.e_phnum; ++index) {
        ProgramHeader entry;
        std::memcpy(&entry, table.data() + index * sizeof entry, sizeof entry);
        if (entry.p_type != PT_INTERP) continue;
        // The kernel takes the first one only, of at least one character and a NUL, at most PATH_MAX.
        if (entry.p_filesz > PATH_MAX || entry.p_filesz < 2) return std::nullopt;
        const std::size_t size = static_cast<std::size_t>(entry.p_filesz);
        std::string name(size, '\0');
        const std::uint64_t nameAt = entry.p_offset;
        if (nameAt <= head.size() && size <= head.size() - nameAt) {
            std::memcpy(name.data(), head.data() + nameAt, size);
        } else if (readAt(fd, std::as_writable_bytes(std::span(name.data(), size)), nameAt) != size) {
            return std::nullopt;
        }
        if (name.back() != '\0') return std::nullopt;
        name.resize(std::strlen(name.c_str()));
        return ExecFileFormat{ExecFileKind::elf, std::move(name)};
    }
    return ExecFileFormat{ExecFileKind::elf, {}};
}

std::optional<ExecFileFormat> elfFormat(int fd, std::span<const std::byte> head) {
    if (head.size() < EI_NIDENT || std::memcmp(head.data(), ELFMAG, SELFMAG) != 0) return std::nullopt;
    constexpr unsigned char nativeOrder = std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;
    if (static_cast<unsigned char>(head[EI_DATA]) != nativeOrder) return std::nullopt;
    switch (static_cast<unsigned char>(head[EI_CLASS])) {
    case ELFCLASS64:
        return elfFormat<Elf64_Ehdr, Elf64_Phdr>(fd, head);
    case ELFCLASS32:
        return elfFormat<Elf32_Ehdr, Elf32_Phdr>(fd, head);
    default:
        return std::nullopt;
    }
}

}  // namespace

ExecFileFormat readExecFileFormat(int fd) {
    std::array<std::byte, headBytes> buffer;
    const std::span<const std::byte> head(buffer.data(), readAt(fd, buffer, 0));
    if (head.size() >= 2 && head[0] == std::byte{'#'} && head[1] == std::byte{'!'}) {
        auto interpreter = scriptInterpreter(head);
        if (!interpreter) return {};
        return {ExecFileKind::script, std::move(*interpreter)};
    }
    if (auto elf = elfFormat(fd, head)) return std::move(*elf);
    return {};
}

}  // namespace norvale::platform
