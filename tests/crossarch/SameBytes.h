#pragma once
// Results that the x86-64 and i386 builds must compute to the same bytes.
//
// A test gathers what it computed into a TSameBytes, one named byte string per item (a decoded image, an
// unpacked file, the state after one update), and hands it to ExpectSameBytes under a name of its own.
// The x86-64 build's run writes the digest of every item to <build>/same-bytes/<name>.txt; the i386 build,
// configured with PLIMBO_HOST_BUILD_DIR, reads that file instead and fails on the first item whose size or
// CRC-32 differs, or when the file is missing (run the x86-64 unit tests first; scripts/test does).
//
// To cover another engine, add a test to tests/crossarch/ (every .cpp there joins crossarch_tests, which
// links every library that exists) that feeds fixed inputs through the engine and calls ExpectSameBytes.
// Keep items small enough that a mismatch points at the place that differs: per file, per block, per step.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace crossarch {

class TSameBytes {
public:
    void Add(const std::string& Key, const void* Data, size_t Size);
    void Add(const std::string& Key, const std::vector<uint8_t>& Bytes) { Add(Key, Bytes.data(), Bytes.size()); }
    // One line per item, "crc size key", in the order they were added.
    const std::string& Digest() const { return Lines; }

private:
    std::string Lines;
};

// Appends scalars by value, so that a record's padding and pointer width never reach the result.
class TByteWriter {
public:
    template <typename T> void Put(const T& Value) {
        static_assert(std::is_arithmetic_v<T> && sizeof(T) <= 8, "only plain numbers have the same bytes everywhere");
        uint8_t Raw[sizeof(T)];
        std::memcpy(Raw, &Value, sizeof(T));
        Bytes.insert(Bytes.end(), Raw, Raw + sizeof(T));
    }
    template <typename T, size_t N> void Put(const T (&Values)[N]) {
        for (const T& Value : Values)
            Put(Value);
    }
    std::vector<uint8_t> Bytes;
};

// The program's embedded archive, descrambled once per process (a second descrambling would scramble it).
void MountProgramArchive();

// Records Results under Name in the x86-64 build, compares them with that record in the i386 build.
void ExpectSameBytes(const std::string& Name, const TSameBytes& Results);

} // namespace crossarch
