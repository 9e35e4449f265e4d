#pragma once
// What the kernel lets this process do beyond ordinary file permissions.

namespace norvale::platform {

// Whether the process may read every file and search every folder whatever their permissions
// (CAP_DAC_READ_SEARCH among its effective capabilities; root has it unless it was dropped).
bool mayReadEveryFile();

}  // namespace norvale::platform
