// An HTTP answer that cannot be kept for want of memory fails the request; the allocation failure
// never travels through libcurl's C frames. This program replaces the global allocation functions
// so that a test can refuse large allocations on its own thread; it holds nothing else, so the
// other tests keep the usual allocator.

#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

#include "norvale/platform/curl_http_client.hpp"
#include "norvale/platform/testing/loopback_http_server.hpp"

namespace {

// Allocations of at least this many bytes fail on this thread; 0: none fail.
thread_local std::size_t refusedFrom = 0;

void* allocate(std::size_t size) {
    if (refusedFrom != 0 && size >= refusedFrom) throw std::bad_alloc();
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}

void* allocateOrNull(std::size_t size) noexcept {
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

class RefusedAllocations {
public:
    explicit RefusedAllocations(std::size_t from) { refusedFrom = from; }
    ~RefusedAllocations() { refusedFrom = 0; }
    RefusedAllocations(const RefusedAllocations&) = delete;
    RefusedAllocations& operator=(const RefusedAllocations&) = delete;
};

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocateOrNull(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocateOrNull(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }

namespace norvale::platform {
namespace {

using testing::CannedReply;
using testing::LoopbackHttpServer;

TEST(CurlHttpClientAllocation, AnAnswerThatCannotBeKeptFailsTheRequest) {
    const struct {
        const char* what;
        CannedReply reply;
    } cases[] = {
        {"a large body", CannedReply{.body = std::string(4 << 20, 'b')}},
        {"a large header", CannedReply{.headers = {{"X-Large", std::string(60000, 'h')}}, .body = "ok"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LoopbackHttpServer server(c.reply);
        CurlHttpClient client;
        HttpRequest request;
        request.url = server.origin() + "/";
        request.timeout = std::chrono::seconds(10);
        request.maxBodyBytes = 8 << 20;

        std::expected<HttpResponse, HttpError> response;
        {
            RefusedAllocations refused(32 * 1024);
            response = client.get(request);
        }

        ASSERT_FALSE(response.has_value());
        EXPECT_EQ(response.error().code, "transfer_failed");
        EXPECT_EQ(response.error().message, "the answer could not be kept: std::bad_alloc");
    }
}

}  // namespace
}  // namespace norvale::platform
