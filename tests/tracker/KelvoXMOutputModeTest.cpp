#include <gtest/gtest.h>

#include "tracker/KelvoXM.h"

// The output numbers are part of what each Linux build is: the i386 build has no SDL output.
TEST(KelvoXMOutputMode, NumbersFollowTheBuildsOutputs) {
    EXPECT_EQ(sizeof(TKelvoXMSoundOutputMode), 1u);
    EXPECT_EQ(somNone, 0);
    EXPECT_EQ(somDevDSP, 1);
#if defined(__x86_64__)
    EXPECT_EQ(somSDL, 2);
    EXPECT_EQ(somRingBuffer, 3);
#elif defined(__i386__)
    EXPECT_EQ(somRingBuffer, 2);
#endif
}
