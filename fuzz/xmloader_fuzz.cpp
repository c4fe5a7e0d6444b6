// Loads arbitrary bytes as an XM module (anything else goes on to the MOD loader), then saves what loaded
// and loads the saved file again: the writer must never produce a file that its own loader refuses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tracker/KelvoXMModule.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    static TKelvoXMModule* Module = new TKelvoXMModule(nullptr);
    static TKelvoXMModule* Back = new TKelvoXMModule(nullptr);
    if (Size > (1u << 24) || !Module->LoadModule(Data, static_cast<uint32_t>(Size)))
        return 0;
    TKelvoXMStream Out;
    // The first byte after the signature picks DPCM packing or none, so both writer paths run.
    if (Module->SaveToStream(Out, Size > 17 && (Data[17] & 1) ? 0 : 100) &&
        !Back->LoadModule(Out.Data, static_cast<uint32_t>(Out.Size())))
        std::abort();
    return 0;
}
