// The closing line of a benchmark run that compares ours with baselines.
#include "bench/BenchVerdict.h"

#include <gtest/gtest.h>

using bench_common::JudgeRatios;

TEST(BenchVerdict, NamesWhatWasJudgedAndWhatMissed) {
    struct {
        const char* Name;
        std::map<std::string, double> Medians;
        std::vector<std::string> Baselines;
        std::string Line;
        size_t Ratios;
    } Cases[] = {
        {"met",
         {{"Small/ours", 4},
          {"Small/libpng", 5},
          {"Small/stb", 8},
          {"Big/ours/min_time:0.300", 9},
          {"Big/libpng/min_time:0.300", 10}},
         {"libpng", "stb"},
         "Target met for every group against libpng, stb.",
         3},
        // One group misses against the second baseline only; the first stays judged and met.
        {"missed against the second",
         {{"Small/ours", 4}, {"Small/libpng", 5}, {"Small/stb", 3}, {"Big/ours", 9}, {"Big/libpng", 10}},
         {"libpng", "stb"},
         "Target NOT met against stb (judged against libpng, stb).",
         3},
        // Ours and a baseline in different groups, or with different options: nothing to compare.
        {"no group beside its baseline",
         {{"Small/ours", 4}, {"Big/zlib", 5}, {"Big/ours/min_time:0.300", 1}, {"Big/zlib/min_time:0.500", 2}},
         {"zlib"},
         "No ratio to judge: no group ran beside its baseline.",
         0},
        // A baseline that only a group without ours ran: not judged, so not named, even though it is given.
        {"a baseline without a group",
         {{"Small/ours", 12}, {"Small/zlib", 10}, {"Other/libdeflate", 1}},
         {"libdeflate", "zlib"},
         "Target met for every group against zlib.",
         1},
        // 5 / 4 is 1.25 exactly: a ratio at the target meets it.
        {"a ratio exactly at the target", {{"Small/ours", 5}, {"Small/zlib", 4}}, {"zlib"},
         "Target met for every group against zlib.", 1},
        // Groups go in name order, so "A" meets libpng before "B" meets stb: the line keeps the order given.
        {"met, named in the order given",
         {{"A/ours", 1}, {"A/libpng", 1}, {"B/ours", 1}, {"B/stb", 1}},
         {"stb", "libpng"},
         "Target met for every group against stb, libpng.",
         2},
        {"missed, named in the order given",
         {{"A/ours", 2}, {"A/libpng", 1}, {"B/ours", 2}, {"B/stb", 1}, {"C/ours", 1}, {"C/zlib", 1}},
         {"stb", "zlib", "libpng"},
         "Target NOT met against stb, libpng (judged against stb, zlib, libpng).",
         3},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        const auto Verdict = JudgeRatios(C.Medians, C.Baselines, 1.25);
        EXPECT_EQ(Verdict.Line, C.Line);
        EXPECT_EQ(Verdict.Ratios.size(), C.Ratios);
    }
    // The ratios: ours over the baseline, group by group in name order, baselines in the order given.
    const auto Verdict =
        JudgeRatios({{"B/ours", 3}, {"B/x", 2}, {"B/y", 6}, {"A/ours", 1}, {"A/y", 4}}, {"y", "x"}, 1.0);
    ASSERT_EQ(Verdict.Ratios.size(), 3u);
    EXPECT_EQ(Verdict.Ratios[0].Group + "/" + Verdict.Ratios[0].Baseline, "A/y");
    EXPECT_DOUBLE_EQ(Verdict.Ratios[0].Ratio, 0.25);
    EXPECT_EQ(Verdict.Ratios[1].Group + "/" + Verdict.Ratios[1].Baseline, "B/y");
    EXPECT_EQ(Verdict.Ratios[2].Group + "/" + Verdict.Ratios[2].Baseline, "B/x");
    EXPECT_DOUBLE_EQ(Verdict.Ratios[2].Ratio, 1.5);
    EXPECT_EQ(Verdict.Line, "Target NOT met against x (judged against y, x).");
}
