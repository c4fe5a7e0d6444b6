#include <gtest/gtest.h>

#include "tracker/KelvoXM.h"

// The output numbers are part of what each build is: only the x86-64 Linux build has an SDL output.
TEST(KelvoXMOutputMode, NumbersFollowTheBuildsOutputs) {
    EXPECT_EQ(sizeof(TKelvoXMSoundOutputMode), 1u);
    EXPECT_EQ(somNone, 0);
    EXPECT_EQ(somDevDSP, 1);
#if defined(__linux__) && defined(__x86_64__)
    EXPECT_EQ(somSDL, 2);
    EXPECT_EQ(somRingBuffer, 3);
#else
    EXPECT_EQ(somRingBuffer, 2);
#endif
}
