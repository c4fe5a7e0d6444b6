#pragma once
// The verdict of a benchmark run that compares "ours" with baselines: which ratios there are and the one line
// that says whether the target was met. Kept apart from the reporter (and from Google Benchmark) so that the
// unit tests can judge tables of medians.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace bench_common {

struct TRatio {
    std::string Group, Baseline;
    double Ratio;
};

struct TVerdict {
    std::vector<TRatio> Ratios; // group by group (in name order), each group's baselines in the order given
    std::string Line;           // the closing sentence
};

// Medians holds the median time of every benchmark by name: "Group/ours" and "Group/<baseline>", each possibly
// followed by the same options ("Group/ours/min_time:0.300" pairs with "Group/zlib/min_time:0.300"). A group's
// ratio against a baseline is ours / baseline, and it misses the target when above it. Every baseline that some
// group ran beside is judged; the verdict names those whose target some group misses. A baseline that no group
// ran beside, or a group that ran beside none, is not judged at all.
inline TVerdict JudgeRatios(const std::map<std::string, double>& Medians, const std::vector<std::string>& Baselines,
                            double Target) {
    TVerdict Verdict;
    std::vector<std::string> Judged, Missed;
    for (const auto& [Name, Ours] : Medians) {
        const auto Slash = Name.rfind("/ours");
        if (Slash == std::string::npos)
            continue;
        const std::string Group = Name.substr(0, Slash);
        const std::string Suffix = Name.substr(Slash + 5);
        for (const auto& Base : Baselines) {
            const auto It = Medians.find(Group + "/" + Base + Suffix);
            if (It == Medians.end())
                continue;
            const double Ratio = Ours / It->second;
            Verdict.Ratios.push_back({Group, Base, Ratio});
            if (std::find(Judged.begin(), Judged.end(), Base) == Judged.end())
                Judged.push_back(Base);
            if (Ratio > Target && std::find(Missed.begin(), Missed.end(), Base) == Missed.end())
                Missed.push_back(Base);
        }
    }
    // In the order the baselines were given, not the order the groups met them.
    const auto List = [&Baselines](const std::vector<std::string>& Names) {
        std::string Text;
        for (const auto& Base : Baselines)
            if (std::find(Names.begin(), Names.end(), Base) != Names.end())
                Text += (Text.empty() ? "" : ", ") + Base;
        return Text;
    };
    if (Judged.empty())
        Verdict.Line = "No ratio to judge: no group ran beside its baseline.";
    else if (Missed.empty())
        Verdict.Line = "Target met for every group against " + List(Judged) + ".";
    else
        Verdict.Line = "Target NOT met against " + List(Missed) + " (judged against " + List(Judged) + ").";
    return Verdict;
}

} // namespace bench_common
