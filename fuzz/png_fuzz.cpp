// LoadPNG on arbitrary input: it must return cleanly, and on success every byte of the image must be readable.
// The input is decoded as given, then once more with the CRC of every chunk repaired, so that the fuzzer's changes
// reach the chunk handlers and the image decoding instead of stopping at the CRC check.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codec/Crc32.h"
#include "codec/KelvoPNG.h"

namespace {

void Decode(const uint8_t* Data, size_t Size) {
    uint8_t* image = nullptr;
    int32_t w = -1, h = -1;
    if (LoadPNG(Data, Size, image, w, h)) {
        if (!image || w < 1 || h < 1)
            abort();
        const size_t bytes = size_t(w) * size_t(h) * 4;
        unsigned sum = 0;
        for (size_t i = 0; i < bytes; i += 61)
            sum += image[i];
        sum += image[bytes - 1];
        if (sum == 0xFFFFFFFFu) // keeps the reads
            abort();
    } else if (image != nullptr || w != 0 || h != 0) {
        abort();
    }
    FreePNG(image);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    Decode(Data, Size);
    if (Size <= 8)
        return 0;
    std::vector<uint8_t> fixed(Data, Data + Size);
    size_t pos = 8;
    bool changed = false;
    while (fixed.size() - pos >= 12) {
        const uint8_t* p = fixed.data() + pos;
        size_t len = (size_t(p[0]) << 24) | (size_t(p[1]) << 16) | (size_t(p[2]) << 8) | p[3];
        if (len > fixed.size() - pos - 12)
            break;
        uint32_t crc = Crc32(p + 4, len + 4);
        uint8_t* c = fixed.data() + pos + 8 + len;
        uint8_t want[4] = {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)};
        for (int i = 0; i < 4; ++i)
            if (c[i] != want[i]) {
                c[i] = want[i];
                changed = true;
            }
        pos += len + 12;
    }
    if (changed)
        Decode(fixed.data(), fixed.size());
    return 0;
}
