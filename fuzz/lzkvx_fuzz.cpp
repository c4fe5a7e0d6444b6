// Feeds arbitrary bytes to the LZKVX decoder, and round-trips them through the encoder.
#include "codec/LZKVX.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size > (1u << 20)) {
        return 0;
    }
    void* unpacked = nullptr;
    const uint32_t n = LZKVXDecompress(Data, unpacked, uint32_t(Size), nullptr, 1u << 14);
    if ((n == 0) != (unpacked == nullptr)) {
        std::abort();
    }
    std::free(unpacked);

    if (Size > 0 && Size <= 65536) {
        void* packed = nullptr;
        const uint32_t packedSize = LZKVXCompress(Data, packed, uint32_t(Size));
        void* back = nullptr;
        const uint32_t backSize = LZKVXDecompress(packed, back, packedSize, nullptr, uint32_t(Size));
        if (backSize != Size || std::memcmp(back, Data, Size) != 0) {
            std::abort();
        }
        // Every coded byte is needed: without the last one the decoder must give up, not invent data.
        void* shorter = nullptr;
        if (LZKVXDecompress(packed, shorter, packedSize - 1, nullptr, uint32_t(Size)) != 0 || shorter != nullptr) {
            std::abort();
        }
        std::free(packed);
        std::free(back);
    }
    return 0;
}
