// Reads arbitrary bytes as an effect bus's chunk stream, then writes its kept items back, so that stated
// chunk and item sizes beyond the data are exercised.
#include <cstddef>
#include <cstdint>

#include "tracker/KelvoXM.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size > (1u << 20))
        return 0;
    TKelvoXMStream Stream;
    Stream.Write(Data, static_cast<int32_t>(Size));
    Stream.SetPosition(0);
    TKelvoXMAudioProcessChain Chain(nullptr, 16, 2);
    Chain.LoadFromStream(Stream);
    TKelvoXMStream Out;
    for (TKelvoXMAudioProcessChainItem* Item = Chain.LastItem; Item; Item = Item->Previous)
        Item->SaveToStream(Out);
    Chain.ResetItems();
    return 0;
}
