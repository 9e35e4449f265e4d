#include "curl_library.hpp"

#include <dlfcn.h>

#include <mutex>

namespace norvale::platform {

namespace {

template <class Function>
bool bind(void* library, const char* name, Function& slot) {
    slot = reinterpret_cast<Function>(dlsym(library, name));
    return slot != nullptr;
}

std::expected<CurlLibrary, std::string> load() {
    // The soname of the interface the headers describe; never unloaded, so the pointers stay good.
    void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = dlerror();
        return std::unexpected(std::string("libcurl could not be loaded: ") + (why != nullptr ? why : "unknown error"));
    }
    CurlLibrary curl;
    decltype(&curl_global_init) globalInit = nullptr;
    const bool complete = bind(library, "curl_global_init", globalInit) &&
                          bind(library, "curl_easy_init", curl.easyInit) &&
                          bind(library, "curl_easy_cleanup", curl.easyCleanup) &&
                          bind(library, "curl_easy_setopt", curl.easySetopt) &&
                          bind(library, "curl_easy_getinfo", curl.easyGetinfo) &&
                          bind(library, "curl_easy_perform", curl.easyPerform) &&
                          bind(library, "curl_easy_strerror", curl.easyStrerror) &&
                          bind(library, "curl_slist_append", curl.slistAppend) &&
                          bind(library, "curl_slist_free_all", curl.slistFreeAll);
    if (!complete) return std::unexpected(std::string("libcurl lacks a function this program needs"));
    if (globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) return std::unexpected(std::string("libcurl could not be initialised"));
    return curl;
}

}  // namespace

std::expected<const CurlLibrary*, std::string> curlLibrary() {
    static std::mutex mutex;
    static CurlLibrary loaded;
    static bool ready = false;
    const std::lock_guard lock(mutex);
    if (!ready) {
        auto curl = load();
        if (!curl) return std::unexpected(std::move(curl.error()));
        loaded = *curl;
        ready = true;
    }
    return &loaded;
}

}  // namespace norvale::platform
