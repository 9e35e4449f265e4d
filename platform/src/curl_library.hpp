#pragma once

// libcurl, loaded on the first transfer rather than when the program starts: it brings two dozen
// libraries (TLS, Kerberos, LDAP, SSH...) whose start-up costs a daemon that rarely talks to the
// network several megabytes of memory for its whole life.

#include <curl/curl.h>

#include <expected>
#include <string>

namespace norvale::platform {

struct CurlLibrary {
    decltype(&curl_easy_init) easyInit = nullptr;
    decltype(&curl_easy_cleanup) easyCleanup = nullptr;
    CURLcode (*easySetopt)(CURL*, CURLoption, ...) = nullptr;
    CURLcode (*easyGetinfo)(CURL*, CURLINFO, ...) = nullptr;
    decltype(&curl_easy_perform) easyPerform = nullptr;
    decltype(&curl_easy_strerror) easyStrerror = nullptr;
    decltype(&curl_slist_append) slistAppend = nullptr;
    decltype(&curl_slist_free_all) slistFreeAll = nullptr;
};

// The process's one copy, loaded and initialised on the first call and kept until exit; the error
// says why libcurl could not be loaded, and the next call tries again.
std::expected<const CurlLibrary*, std::string> curlLibrary();

}  // namespace norvale::platform
