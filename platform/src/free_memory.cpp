#include "norvale/platform/free_memory.hpp"

#include <malloc.h>

namespace norvale::platform {

void returnFreedMemory() { (void)::malloc_trim(0); }

}  // namespace norvale::platform
