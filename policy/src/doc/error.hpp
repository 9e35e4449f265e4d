#pragma once

#include <string>

namespace norvale::policy::doc {

// A failure to parse or read a document. The message is the whole text that reaches the caller,
// who wraps it into an error of its own code.
struct DocError {
    std::string message;
};

}  // namespace norvale::policy::doc
