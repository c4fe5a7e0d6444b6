// Loads arbitrary bytes as a MOD module: images that carry the XM signature are left to the XM target, so
// every input reaches the MOD loader's tag, size and pattern-count rules.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tracker/KelvoXMModule.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    static TKelvoXMModule* Module = new TKelvoXMModule(nullptr);
    if (Size > (1u << 24) || (Size >= 17 && std::memcmp(Data, "Extended Module: ", 17) == 0))
        return 0;
    Module->LoadModule(Data, static_cast<uint32_t>(Size));
    return 0;
}
