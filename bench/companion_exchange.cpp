// Latency of one companion exchange over a Unix socket (connect, request line, response line) for
// replies of 1 KiB, 100 KiB and 2 MiB, against a server thread that answers every connection.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "norvale/contracts/companion_socket_transport.hpp"
#include "norvale/platform/unique_fd.hpp"

namespace {

using norvale::contracts::CompanionSocketTransport;
using norvale::platform::UniqueFd;

class ReplyServer {
public:
    explicit ReplyServer(std::size_t replyBytes) : reply_(replyBytes, 'x') {
        reply_.push_back('\n');
        char pattern[] = "/tmp/norvale-bench-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) std::abort();
        dir_ = pattern;
        path_ = dir_ + "/s.sock";
        listener_.reset(::socket(AF_UNIX, SOCK_STREAM, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path_.data(), path_.size());
        if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_.get(), 64) != 0) {
            std::abort();
        }
        thread_ = std::thread([this] { serve(); });
    }
    ~ReplyServer() {
        ::shutdown(listener_.get(), SHUT_RDWR);
        thread_.join();
        ::unlink(path_.c_str());
        ::rmdir(dir_.c_str());
    }
    const std::string& path() const { return path_; }

private:
    void serve() {
        char buffer[4096];
        for (;;) {
            UniqueFd connection(::accept(listener_.get(), nullptr, nullptr));
            if (!connection) return;
            while (::recv(connection.get(), buffer, sizeof buffer, 0) > 0) {
            }
            std::string_view rest = reply_;
            while (!rest.empty()) {
                const ssize_t n = ::send(connection.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
                if (n <= 0) break;
                rest.remove_prefix(static_cast<std::size_t>(n));
            }
        }
    }

    std::string reply_;
    std::string dir_;
    std::string path_;
    UniqueFd listener_;
    std::thread thread_;
};

void CompanionExchange(benchmark::State& state) {
    const auto replyBytes = static_cast<std::size_t>(state.range(0));
    ReplyServer server(replyBytes);
    const CompanionSocketTransport transport{server.path(), 10.0};
    const std::string request = R"({"command":"poll","tracking_key":"","action":"","executable_path":""})";
    for (auto _ : state) {
        auto line = transport.exchange(request);
        if (!line || line->size() != replyBytes) {
            state.SkipWithError("exchange failed");
            break;
        }
        benchmark::DoNotOptimize(line);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * replyBytes));
}
BENCHMARK(CompanionExchange)->Arg(1 << 10)->Arg(100 << 10)->Arg(2 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace
