#pragma once
// The zlib stream of a PNG file: its IDAT chunks joined, read without checking CRCs. Shared by the inflate
// oracle test and the inflate benchmark.
#include <cstdint>
#include <cstring>
#include <vector>

inline std::vector<uint8_t> IdatStream(const std::vector<uint8_t>& png) {
    std::vector<uint8_t> z;
    size_t pos = 8;
    while (pos + 12 <= png.size()) {
        uint32_t len = (uint32_t(png[pos]) << 24) | (png[pos + 1] << 16) | (png[pos + 2] << 8) | png[pos + 3];
        if (len > png.size() - pos - 12)
            break;
        if (std::memcmp(&png[pos + 4], "IDAT", 4) == 0)
            z.insert(z.end(), png.begin() + pos + 8, png.begin() + pos + 8 + len);
        pos += 12 + size_t(len);
    }
    return z;
}
