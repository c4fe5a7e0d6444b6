// DoInflate on arbitrary input, in both modes, checked against the bit-by-bit reference decoder: the same
// verdict and, on success, the same output. The first byte picks the mode (bit 0: zlib) and the output limit
// (bits 1-3); the rest is the stream.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/Inflate.h"
#include "tests/codec/InflateReference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size < 1)
        return 0;
    const bool zlibMode = Data[0] & 1;
    static const size_t kLimits[8] = {0, 1, 7, 258, 4096, 65536, 1 << 20, 1 << 22};
    const size_t limit = kLimits[(Data[0] >> 1) & 7];
    const uint8_t* in = Data + 1;
    const size_t n = Size - 1;

    uint8_t* out = nullptr;
    size_t outLen = 0;
    const bool ok = DoInflate(in, n, out, outLen, zlibMode, limit);
    if (!ok && (out != nullptr || outLen != 0))
        abort();
    if (ok && (outLen > limit || (outLen == 0) != (out == nullptr)))
        abort();

    std::vector<uint8_t> ref;
    const bool refOk = inflate_reference::Inflate(in, n, zlibMode, limit, ref);
    if (ok != refOk)
        abort();
    if (ok && (ref.size() != outLen || (outLen && std::memcmp(ref.data(), out, outLen) != 0)))
        abort();

    // The caller-buffer variant agrees too.
    if (limit <= 65536) {
        std::vector<uint8_t> buf(limit);
        size_t intoLen = 0;
        const bool intoOk = DoInflateInto(in, n, buf.data(), limit, intoLen, zlibMode);
        if (intoOk != ok || (ok && (intoLen != outLen || (outLen && std::memcmp(buf.data(), out, outLen) != 0))))
            abort();
    }
    std::free(out);
    return 0;
}
