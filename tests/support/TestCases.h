#pragma once

#include <cstdint>
#include <cstdlib>
#include <functional>

// One row of a table of cases: the table runs each under its name, so a failure says which row it was.
struct TCase {
    const char* Name;
    std::function<void()> Run;
};

// How many of a property test's generated cases to run: all of them, or a tenth (at least one) where the test runs
// under an emulator (the i386 build's qemu-i386 runs set PLIMBO_UNDER_EMULATOR), which costs each case ten to fifty
// times as much. The cases come from one seeded generator, so the tenth is the first cases, on the same paths.
inline int32_t GeneratedCases(int32_t Count) {
    const char* Emulated = std::getenv("PLIMBO_UNDER_EMULATOR");
    if (!Emulated || !*Emulated)
        return Count;
    return Count / 10 > 0 ? Count / 10 : 1;
}
