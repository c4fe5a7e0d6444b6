/*
 * Locate asks dpkg for the package's file list and takes the last listed path whose file name
 * matches and which is a regular file, falls back to the fixed Debian path, and throws if neither
 * exists. Read locates the font and returns its whole contents as bytes, so the same error reaches
 * tests that load a font.
 */
#pragma once
// Fonts made by others, installed from Debian packages by scripts/setup and located at test time: through the
// package's own file list first, then at its usual Debian path. A missing font is an error, never a skip.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace font_files {

// Package names the dpkg query and the error, Name is matched against each listed file name, and
// DebianPath is the fallback.
struct TFontFile {
    const char* Package;
    const char* Name;
    const char* DebianPath;
};

inline const TFontFile kVera = {"ttf-bitstream-vera", "Vera.ttf",
                                "/usr/share/fonts/truetype/ttf-bitstream-vera/Vera.ttf"};
inline const TFontFile kVeraBold = {"ttf-bitstream-vera", "VeraBd.ttf",
                                    "/usr/share/fonts/truetype/ttf-bitstream-vera/VeraBd.ttf"};
inline const TFontFile kDejaVuSans = {"fonts-dejavu-core", "DejaVuSans.ttf",
                                      "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"};
inline const TFontFile kWqyMicroHei = {"fonts-wqy-microhei", "wqy-microhei.ttc",
                                       "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"};

inline std::filesystem::path Locate(const TFontFile& Font) {
    // Discarding stderr makes an uninstalled package give an empty list instead of noise; a failed
    // popen skips straight to the fallback.
    const std::string command = std::string("dpkg -L ") + Font.Package + " 2>/dev/null";
    if (FILE* list = popen(command.c_str(), "r")) {
        char line[4096];
        std::filesystem::path found;
        while (std::fgets(line, sizeof line, list)) {
            std::string path(line);
            while (!path.empty() && (path.back() == '\n' || path.back() == '\r'))
                path.pop_back();
            // Line endings are stripped first, and each later match overwrites found, so the last
            // one listed wins.
            if (std::filesystem::path(path).filename() == Font.Name && std::filesystem::is_regular_file(path))
                found = path;
        }
        pclose(list);
        if (!found.empty())
            return found;
    }
    if (std::filesystem::is_regular_file(Font.DebianPath))
        return Font.DebianPath;
    throw std::runtime_error(std::string(Font.Name) + " not found: install the Debian package " + Font.Package +
                             " (scripts/setup does)");
}

inline std::vector<uint8_t> Read(const TFontFile& Font) {
    std::ifstream in(Locate(Font), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace font_files
