// The committed images and bitmap font: every file the game loads is there, every PNG is plain and passes
// pngcheck, decodes the same with libpng and with our decoder, sprites keep transparent margins and the
// placements the game rules expect, and the generators reproduce the committed bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "codec/KelvoPNG.h"
#include "tests/oracle/oracle_png.h"
#include "tests/support/ToolRun.h"

namespace fs = std::filesystem;

namespace {

const std::string kAssets = std::string(PLIMBO_SOURCE_DIR "/assets/");

struct Image {
    int W = 0, H = 0;
    std::vector<uint8_t> Rgba;
    uint8_t Alpha(int x, int y) const { return Rgba[(size_t(y) * W + x) * 4 + 3]; }
    const uint8_t* Px(int x, int y) const { return &Rgba[(size_t(y) * W + x) * 4]; }
};

Image Load(const std::string& name) {
    Image img;
    auto bytes = oracle_png::ReadFile(kAssets + name);
    oracle_png::Decoded d;
    if (!oracle_png::LibpngDecode(bytes.data(), bytes.size(), d))
        ADD_FAILURE() << name << " does not decode";
    img.W = int(d.Width);
    img.H = int(d.Height);
    img.Rgba = std::move(d.Rgba);
    return img;
}

int RunCommand(const std::string& command, std::string* output = nullptr) {
    int status = -1;
    const std::string said = RunShell(command + " 2>&1", &status);
    if (output)
        output->append(said);
    return status;
}

const char* const kTextures[] = {
    "fonts/vera.png",
    "graphics/platforms/solid/asleep.png",
    "graphics/platforms/solid/awake.png",
    "graphics/platforms/impervious/normal.png",
    "graphics/platforms/impervious/touched.png",
    "graphics/spring/1.png",
    "graphics/backgrounds/1.png",
    "graphics/floor/front/1.png",
    "prestartscreen/prestartscreen.png",
    "postgamescreen/postgamescreen.png",
    "titlescreens/start.png",
    "graphics/clouds/1.png",
    "graphics/clouds/2.png",
    "graphics/clouds/3.png",
    "titlescreens/480x800.png",
};

const char* const kAnimations[] = {
    "graphics/player/up/",     "graphics/player/down/", "graphics/player/transition/", "graphics/player/die/",
    "graphics/monster/walk/",  "graphics/monster/die/", "graphics/star/",
};

// The frames of an animation as the game loads them: 1.png, 2.png, ... up to the first missing number.
std::vector<std::string> Frames(const std::string& folder) {
    std::vector<std::string> names;
    for (int n = 1; n <= 256 && fs::exists(kAssets + folder + std::to_string(n) + ".png"); ++n)
        names.push_back(folder + std::to_string(n) + ".png");
    return names;
}

std::vector<std::string> CollisionSprites() {
    std::vector<std::string> all = {"graphics/platforms/solid/asleep.png", "graphics/platforms/solid/awake.png",
                                    "graphics/platforms/impervious/normal.png",
                                    "graphics/platforms/impervious/touched.png", "graphics/spring/1.png"};
    for (auto folder : kAnimations)
        for (auto& f : Frames(folder))
            all.push_back(f);
    return all;
}

std::vector<std::string> AllPngs() {
    std::vector<std::string> names;
    for (auto& e : fs::recursive_directory_iterator(kAssets))
        if (e.is_regular_file() && e.path().extension() == ".png")
            names.push_back(fs::relative(e.path(), kAssets).generic_string());
    std::sort(names.begin(), names.end());
    return names;
}

// First and last row holding any pixel with non-zero alpha; -1 when none.
std::pair<int, int> InkRows(const Image& img) {
    int first = -1, last = -1;
    for (int y = 0; y < img.H; ++y)
        for (int x = 0; x < img.W; ++x)
            if (img.Alpha(x, y)) {
                if (first < 0)
                    first = y;
                last = y;
                break;
            }
    return {first, last};
}

TEST(Assets, EveryResourceOfTheGameExists) {
    for (auto name : kTextures)
        EXPECT_TRUE(fs::is_regular_file(kAssets + name)) << name;
    EXPECT_TRUE(fs::is_regular_file(kAssets + "fonts/vera.dat"));
    for (auto folder : kAnimations) {
        auto frames = Frames(folder);
        ASSERT_FALSE(frames.empty()) << folder;
        // nothing in the folder that the numbered load would skip
        size_t files = 0;
        for (auto& e : fs::directory_iterator(kAssets + folder))
            files += e.is_regular_file();
        EXPECT_EQ(files, frames.size()) << folder << " has files beyond a gap in the numbering";
        Image first = Load(frames[0]);
        for (auto& f : frames) {
            Image img = Load(f);
            EXPECT_EQ(img.W, first.W) << f;
            EXPECT_EQ(img.H, first.H) << f;
        }
    }
    EXPECT_EQ(Frames("graphics/player/transition/").size() % 2, 0u) << "the transition plays in two halves";
}

TEST(Assets, EveryPngIsPlainAndDecodesLikeLibpng) {
    auto names = AllPngs();
    ASSERT_FALSE(names.empty());
    for (auto& name : names) {
        std::string out;
        EXPECT_EQ(RunCommand("pngcheck -q '" + kAssets + name + "'", &out), 0) << name << ": " << out;
        auto bytes = oracle_png::ReadFile(kAssets + name);
        ASSERT_GT(bytes.size(), 33u) << name;
        EXPECT_EQ(bytes[24], 8) << name << ": bit depth";
        EXPECT_TRUE(bytes[25] == 2 || bytes[25] == 6) << name << ": colour type";
        EXPECT_EQ(bytes[28], 0) << name << ": interlaced";
        oracle_png::Decoded ref;
        ASSERT_TRUE(oracle_png::LibpngDecode(bytes.data(), bytes.size(), ref)) << name;
        uint8_t* pixels = nullptr;
        int32_t w = 0, h = 0;
        ASSERT_TRUE(LoadPNG(bytes.data(), bytes.size(), pixels, w, h)) << name;
        EXPECT_EQ(uint32_t(w), ref.Width);
        EXPECT_EQ(uint32_t(h), ref.Height);
        EXPECT_TRUE(std::equal(ref.Rgba.begin(), ref.Rgba.end(), pixels)) << name;
        FreePNG(pixels);
    }
}

TEST(Assets, SpritesHaveCleanTransparentEdges) {
    auto sprites = CollisionSprites();
    for (auto extra : {"graphics/clouds/1.png", "graphics/clouds/2.png", "graphics/clouds/3.png",
                       "titlescreens/start.png"})
        sprites.push_back(extra);
    for (auto& name : sprites) {
        Image img = Load(name);
        int border = 0, fringe = 0;
        for (int y = 0; y < img.H; ++y)
            for (int x = 0; x < img.W; ++x) {
                bool edge = x == 0 || y == 0 || x == img.W - 1 || y == img.H - 1;
                if (edge && img.Alpha(x, y))
                    ++border;
                if (img.Alpha(x, y) || edge)
                    continue;
                // a transparent pixel beside ink carries a colour close to that ink, or filtering darkens the rim
                const int nx[4] = {1, -1, 0, 0}, ny[4] = {0, 0, 1, -1};
                for (int k = 0; k < 4; ++k) {
                    const uint8_t* q = img.Px(x + nx[k], y + ny[k]);
                    if (q[3] < 128)
                        continue;
                    const uint8_t* p = img.Px(x, y);
                    int diff = std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]);
                    fringe += diff > 3 * 96;
                }
            }
        EXPECT_EQ(border, 0) << name << ": opaque pixels on the 1-pixel margin";
        EXPECT_EQ(fringe, 0) << name << ": transparent pixels far from the colour of their opaque neighbours";
    }
}

TEST(Assets, SpritesSitWhereTheRulesPutThem) {
    // a landing leaves the player's image bottom 10 below the platform's top, a head bump its top 11 above the
    // platform's bottom: with the 1-pixel margins, ink from row 9 to row height - 11
    Image platform = Load("graphics/platforms/solid/asleep.png");
    for (auto name : {"graphics/platforms/solid/asleep.png", "graphics/platforms/solid/awake.png",
                      "graphics/platforms/impervious/normal.png", "graphics/platforms/impervious/touched.png"}) {
        Image img = Load(name);
        EXPECT_EQ(img.W, platform.W);
        EXPECT_EQ(img.H, platform.H);
        auto [top, bottom] = InkRows(img);
        EXPECT_EQ(top, 9) << name;
        EXPECT_EQ(bottom, img.H - 11) << name;
        // every platform collides with the sleeping one's mask, so each look must fill exactly that shape
        int differ = 0;
        for (int y = 0; y < img.H && img.W == platform.W && img.H == platform.H; ++y)
            for (int x = 0; x < img.W; ++x)
                differ += (img.Alpha(x, y) != 0) != (platform.Alpha(x, y) != 0);
        EXPECT_EQ(differ, 0) << name << " does not fill the platform mask";
    }
    for (auto folder : {"graphics/player/up/", "graphics/player/down/", "graphics/player/transition/"})
        for (auto& f : Frames(folder)) {
            Image img = Load(f);
            EXPECT_EQ(InkRows(img).second, img.H - 2) << f << ": feet off the ground";
        }
    // the feet rest 20 below the spring's top
    EXPECT_EQ(InkRows(Load("graphics/spring/1.png")).first, 19);
    // drawn 32 below its mask with the image bottom on the platform image's bottom, the monster's feet meet the
    // walking surface at row 9 of the platform
    for (auto& f : Frames("graphics/monster/walk/")) {
        Image img = Load(f);
        EXPECT_EQ(InkRows(img).second, img.H - platform.H + 9 - 1) << f;
    }
    Image floor = Load("graphics/floor/front/1.png");
    EXPECT_GE(floor.W, 500);
    EXPECT_GE(floor.H, 50);
    for (int y = 14; y < 50; ++y)
        for (int x = 0; x < 500; ++x)
            ASSERT_EQ(floor.Alpha(x, y), 255) << "floor hole at " << x << "," << y;
    for (auto name : {"graphics/backgrounds/1.png", "titlescreens/480x800.png", "prestartscreen/prestartscreen.png",
                      "postgamescreen/postgamescreen.png"}) {
        Image img = Load(name);
        EXPECT_EQ(img.W, 480) << name;
        EXPECT_EQ(img.H, 800) << name;
    }
}

TEST(Assets, BitmapFontFitsTheScoreLine) {
    Image sheet = Load("fonts/vera.png");
    ASSERT_EQ(sheet.W, 512);
    ASSERT_EQ(sheet.H, 512);
    auto dat = oracle_png::ReadFile(kAssets + "fonts/vera.dat");
    ASSERT_EQ(dat.size(), 512u);
    auto advance = [&](unsigned char c) { return dat[c * 2] | dat[c * 2 + 1] << 8; };
    EXPECT_GT(advance(' '), 0);
    for (int c = 0; c < 256; ++c) {
        int ink = 0, edge = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                const uint8_t* p = sheet.Px((c % 16) * 32 + x, (c / 16) * 32 + y);
                EXPECT_TRUE(p[0] == 255 && p[1] == 255 && p[2] == 255) << "glyph " << c << " is not white";
                ink += p[3] != 0;
                edge += p[3] != 0 && (x == 0 || y == 0 || x == 31 || y == 31);
            }
        EXPECT_EQ(edge, 0) << "glyph " << c << " touches its cell edge";
        if (ink) {
            EXPECT_GT(advance(uint8_t(c)), 0) << "glyph " << c;
        }
        if (c >= '!' && c <= '~') {
            EXPECT_GT(ink, 0) << "glyph " << char(c) << " is empty";
        }
    }
    // drawn at size 24 from x = 10 and x = 180, the labels must end before their numbers at x = 72 and 242
    for (std::string label : {"Score: ", "Stars: "}) {
        int pen = 0;
        for (unsigned char c : label)
            pen += advance(c);
        EXPECT_LE(pen * 24.0 / 32.0, 62.0) << label;
    }
}

TEST(Assets, GeneratorsReproduceTheCommittedFiles) {
    // The font and the small sprites take a second or two; the full set is checked by tools/assets/generate.
    fs::path tmp = fs::temp_directory_path() / ("plimbo-assets-" + std::to_string(::getpid()));
    fs::remove_all(tmp);
    fs::create_directories(tmp);
    std::string tools = std::string(PLIMBO_SOURCE_DIR "/tools/assets/");
    std::string out;
    ASSERT_EQ(RunCommand("/usr/bin/python3 '" + tools + "make_font.py' '" + tmp.string() + "'", &out), 0) << out;
    ASSERT_EQ(RunCommand("/usr/bin/python3 '" + tools + "make_images.py' '" + tmp.string() +
                             "' star spring platforms",
                         &out),
              0)
        << out;
    int compared = 0;
    for (auto& e : fs::recursive_directory_iterator(tmp)) {
        if (!e.is_regular_file())
            continue;
        std::string rel = fs::relative(e.path(), tmp).generic_string();
        EXPECT_EQ(oracle_png::ReadFile(e.path().string()), oracle_png::ReadFile(kAssets + rel)) << rel;
        ++compared;
    }
    EXPECT_EQ(compared, 3 + 8 + 1 + 4); // the font: its image, its widths and the typeface's notice
    fs::remove_all(tmp);
}

} // namespace
