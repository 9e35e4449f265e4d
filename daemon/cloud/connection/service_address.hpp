#pragma once
// Rules for the addresses the cloud client sends to: which origins it may talk to, and how an id
// becomes one path segment.

#include <string>
#include <string_view>

namespace norvale::daemon::ServiceAddress {

// True for an https address, or an http address whose host is this machine (127.0.0.0/8, [::1],
// "localhost"): nothing else is sent, so a bearer token never travels in the clear off the machine.
bool isPermitted(std::string_view url);

// `id` as exactly one path segment: every byte outside A-Z a-z 0-9 "-._~" percent-encoded, and the
// segments "." and ".." written with %2E, so an id never adds a segment, a query or a fragment.
std::string pathSegment(std::string_view id);

}  // namespace norvale::daemon::ServiceAddress
