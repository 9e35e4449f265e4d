#include "diagnostics/crash_report_handler.hpp"

#include <execinfo.h>
#include <link.h>
#include <signal.h>
#include <sys/utsname.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "diagnostics/log_rotation.hpp"
#include "norvale/contracts/coding/document.hpp"
#include "norvale/platform/signals.hpp"

namespace norvale::daemon::CrashReportHandler {
namespace {

using contracts::coding::Json;

constexpr int fatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};
constexpr int maxFrames = 64;
constexpr std::size_t maxImages = 1024;

struct Image {
    std::uintptr_t base = 0;   // load bias: offsets are taken from here
    std::uintptr_t start = 0;  // first and past-last address of its loaded segments
    std::uintptr_t end = 0;
};

// What the handler reads. Made once at install and never freed, so a handler running during exit
// never reads destroyed memory.
struct Prepared {
    int directoryFd = -1;
    std::string fileName;
    std::string header;      // the first line, without its line feed
    std::string usedImages;  // `,"usedImages":[...]`
    Image images[maxImages];
    std::size_t imageCount = 0;
};

std::atomic<Prepared*> prepared{nullptr};
std::atomic<bool> installed{false};
std::atomic<bool> reporting{false};

// Formats into a fixed buffer and writes with write(2) only.
class ReportWriter {
public:
    explicit ReportWriter(int fd) : fd_(fd) {}
    ~ReportWriter() { flush(); }

    void put(std::string_view text) {
        for (const char c : text) {
            if (used_ == sizeof buffer_) flush();
            buffer_[used_++] = c;
        }
    }
    void decimal(std::int64_t value) {
        char digits[24];
        std::size_t n = 0;
        std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
        do {
            digits[n++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        if (value < 0) put("-");
        while (n > 0) put(std::string_view(&digits[--n], 1));
    }
    void hex(std::uint64_t value) {
        char digits[18] = {'0', 'x'};
        for (int i = 0; i < 16; ++i) digits[17 - i] = "0123456789abcdef"[(value >> (4 * i)) & 0xf];
        put(std::string_view(digits, sizeof digits));
    }

private:
    void flush() {
        std::size_t done = 0;
        while (done < used_) {
            const ssize_t written = ::write(fd_, buffer_ + done, used_ - done);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) break;
            done += static_cast<std::size_t>(written);
        }
        used_ = 0;
    }

    int fd_;
    char buffer_[1024];
    std::size_t used_ = 0;
};

std::uintptr_t programCounter(void* context) {
    const auto* uc = static_cast<const ucontext_t*>(context);
    if (uc == nullptr) return 0;
#if defined(__x86_64__)
    return static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return static_cast<std::uintptr_t>(uc->uc_mcontext.pc);
#else
    return 0;
#endif
}

void putFrame(ReportWriter& out, const Prepared& p, std::uintptr_t address) {
    out.put("{");
    for (std::size_t i = 0; i < p.imageCount; ++i) {
        if (address >= p.images[i].start && address < p.images[i].end) {
            out.put("\"imageIndex\":");
            out.decimal(static_cast<std::int64_t>(i));
            out.put(",\"imageOffset\":");
            out.decimal(static_cast<std::int64_t>(address - p.images[i].base));
            out.put(",");
            break;
        }
    }
    out.put("\"address\":\"");
    out.hex(address);
    out.put("\"}");
}

void writeReport(const Prepared& p, int signal, const siginfo_t* info, void* context) {
    const int fd = platform::createFileInFolder(p.directoryFd, p.fileName.c_str(), 0600);
    if (fd < 0) return;
    {
        ReportWriter out(fd);
        out.put(p.header);
        out.put("\n{\"exception\":{\"type\":\"");
        out.put(exceptionType(signal));
        out.put("\",\"signal\":\"");
        out.put(signalName(signal));
        out.put("\",\"code\":");
        out.decimal(info != nullptr ? info->si_code : 0);
        out.put(",\"address\":\"");
        out.hex(info != nullptr ? reinterpret_cast<std::uintptr_t>(info->si_addr) : 0);
        out.put("\"},\"faultingThread\":0,\"threads\":[{\"triggered\":true,\"frames\":[");

        void* frames[maxFrames];
        const int count = ::backtrace(frames, maxFrames);
        // The unwinder passes through this handler and the signal trampoline first; the faulting
        // instruction's frame is where the interrupted program counter shows up.
        const std::uintptr_t pc = programCounter(context);
        int first = 0;
        if (pc != 0) {
            first = count;
            for (int i = 0; i < count; ++i) {
                if (reinterpret_cast<std::uintptr_t>(frames[i]) == pc) {
                    first = i;
                    break;
                }
            }
        }
        if (first == count && pc != 0) {
            putFrame(out, p, pc);  // the stack beyond it could not be walked
        } else {
            for (int i = first; i < count; ++i) {
                if (i > first) out.put(",");
                putFrame(out, p, reinterpret_cast<std::uintptr_t>(frames[i]));
            }
        }
        out.put("]}]");
        out.put(p.usedImages);
        out.put("}\n");
    }
    ::close(fd);
}

void onFatalSignal(int signal, siginfo_t* info, void* context) {
    const Prepared* p = prepared.load(std::memory_order_acquire);
    // One report per process: a second fault, in this thread or another, only ends the process.
    if (p != nullptr && !reporting.exchange(true)) writeReport(*p, signal, info, context);
    // Die of the signal as without this handler: the default action is back, and the signal raised
    // here is delivered as soon as the handler returns (a fault also recurs at once).
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

int collectImage(dl_phdr_info* info, std::size_t, void* data) {
    auto& images = *static_cast<std::vector<std::pair<Image, std::string>>*>(data);
    Image image{info->dlpi_addr, UINTPTR_MAX, 0};
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD) continue;
        image.start = std::min<std::uintptr_t>(image.start, info->dlpi_addr + segment.p_vaddr);
        image.end = std::max<std::uintptr_t>(image.end, info->dlpi_addr + segment.p_vaddr + segment.p_memsz);
    }
    if (image.end == 0 || images.size() >= maxImages) return 0;
    // Offsets count from where the image's first segment is mapped, as the dynamic loader names an
    // image's base; that holds for position-independent and fixed-address programs alike.
    image.base = image.start;
    std::string name = info->dlpi_name != nullptr ? info->dlpi_name : "";
    if (name.empty() && images.empty()) {
        // The program itself comes first, without a name.
        std::error_code ignored;
        name = std::filesystem::read_symlink("/proc/self/exe", ignored).string();
    }
    images.emplace_back(image, std::move(name));
    return 0;
}

std::string hexText(std::uintptr_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(value));
    return text;
}

}  // namespace

const char* exceptionType(int signal) {
    switch (signal) {
        case SIGSEGV:
        case SIGBUS: return "EXC_BAD_ACCESS";
        case SIGILL: return "EXC_BAD_INSTRUCTION";
        case SIGFPE: return "EXC_ARITHMETIC";
        case SIGTRAP: return "EXC_BREAKPOINT";
        default: return "EXC_CRASH";
    }
}

const char* signalName(int signal) {
    switch (signal) {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGILL: return "SIGILL";
        case SIGFPE: return "SIGFPE";
        case SIGABRT: return "SIGABRT";
        case SIGTRAP: return "SIGTRAP";
        case SIGSYS: return "SIGSYS";
        default: return "SIGUNKNOWN";
    }
}

std::expected<void, std::string> install(const platform::FileSystem& files, const std::filesystem::path& directory,
                                         std::string_view processName, contracts::Timestamp startedAt) {
    // What a first install prepared is read by the handler for the rest of the process.
    if (installed.exchange(true)) return std::unexpected(std::string("the crash handler is already installed"));
    auto refuse = [&](std::string reason) -> std::expected<void, std::string> {
        installed.store(false);
        return std::unexpected(std::move(reason));
    };

    // Root creates and writes reports only below real folders of its own.
    const std::filesystem::path parent = directory.parent_path();
    if (!parent.empty() && !files.linkStatus(parent)) {
        if (const auto error = files.createFolders(parent, 0700)) {
            return refuse("cannot create " + parent.string() + ": " + error.message());
        }
    }
    if (!parent.empty()) {
        if (const auto trusted = platform::openTrustedFolder(files, parent); !trusted) {
            return refuse("cannot use " + parent.string() + ": " + trusted.error().message());
        }
    }
    if (!files.linkStatus(directory)) {
        if (const auto error = files.createFolder(directory, 0700); error && error != std::errc::file_exists) {
            return refuse("cannot create " + directory.string() + ": " + error.message());
        }
    }
    auto directoryFd = platform::openTrustedFolder(files, directory);
    if (!directoryFd) return refuse("cannot open " + directory.string() + ": " + directoryFd.error().message());
    DiagnosticLogRotation::cleanupRotatedFiles(files, directory, {std::string(processName), "ips"},
                                               retainedReports - 1);

    auto* p = new Prepared();
    p->directoryFd = directoryFd->release();
    p->fileName = std::string(processName) + "-" + DiagnosticLogRotation::stamp(startedAt) + "-" +
                  std::to_string(::getpid()) + ".ips";

    Json header = {{"app_name", std::string(processName)},
                   {"pid", ::getpid()},
                   {"started_at", contracts::formatInternetDateTime(startedAt, 3)}};
    if (struct utsname names {}; ::uname(&names) == 0) {
        header["os_release"] = names.release;
        header["machine"] = names.machine;
    }
    p->header = contracts::coding::dumpCompact(header);

    std::vector<std::pair<Image, std::string>> images;
    ::dl_iterate_phdr(collectImage, &images);
    Json used = Json::array();
    for (const auto& [image, name] : images) {
        p->images[p->imageCount++] = image;
        used.push_back({{"name", name}, {"base", hexText(image.base)}});
    }
    p->usedImages = ",\"usedImages\":" + contracts::coding::dumpCompact(used);

    // The first unwind loads the unwinder, which allocates; it must not happen in the handler.
    void* warmUp[2];
    (void)::backtrace(warmUp, 2);

    // The installing thread keeps its stack for the life of the process; other threads make their own.
    static platform::AlternateSignalStack* const installerStack = new platform::AlternateSignalStack();
    (void)installerStack;

    prepared.store(p, std::memory_order_release);
    platform::installFatalSignalHandler(fatalSignals, onFatalSignal);
    return {};
}

}  // namespace norvale::daemon::CrashReportHandler
