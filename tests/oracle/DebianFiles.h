#pragma once
// Files installed by a Debian data package, found with dpkg -L at run time (the GPL game data that the
// module tests and benchmarks read is never copied into the checkout).
#include <cstdio>
#include <string>
#include <vector>

namespace debian_files {

// The package's files whose names end with Suffix; empty when the package is not installed.
inline std::vector<std::string> PackageFiles(const std::string& Package, const std::string& Suffix) {
    std::vector<std::string> Files;
    FILE* Pipe = popen(("dpkg -L " + Package + " 2>/dev/null").c_str(), "r");
    if (!Pipe)
        return Files;
    char Line[4096];
    while (std::fgets(Line, sizeof Line, Pipe)) {
        std::string Path(Line);
        while (!Path.empty() && (Path.back() == '\n' || Path.back() == '\r'))
            Path.pop_back();
        if (Path.size() > Suffix.size() && Path.compare(Path.size() - Suffix.size(), Suffix.size(), Suffix) == 0)
            Files.push_back(Path);
    }
    pclose(Pipe);
    return Files;
}

} // namespace debian_files
