// The committed sound effects and music checked with tools nobody here wrote:
// SoX, libsndfile, openmpt123/libopenmpt and xmp/libxmp.
#include <gtest/gtest.h>
#include <libopenmpt/libopenmpt.h>
#include <sndfile.h>
#include <xmp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "tests/support/ToolRun.h"

namespace {

// Checks the committed sound effects and title music against outside tools and libraries rather
// than our own loaders. Each entry of kSounds runs three parameterised tests: a hand walk of the
// RIFF chunks with Le32 and Le16, a soxi and sox stat run whose text output is parsed with
// regexes, and a libsndfile read of the samples. For the music, WalkXm reads the XM header and
// skips block by block. The layout it finds is compared with what openmpt123, xmp, libopenmpt and
// libxmp report, and playback is started near the end of the last order to see the song wrap to
// its restart order.
const std::string kAssets = std::string(PLIMBO_SOURCE_DIR "/assets/");
const std::string kMusic = kAssets + "music/titlescreen.xm";

// A file that cannot be opened yields an empty vector, which the callers' size assertions then
// report.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct CommandResult {
    int status = -1;
    std::string output;
};

// Paths come from the source tree and hold no shell quotes.
CommandResult RunCommand(const std::string& command) {
    // Stderr is folded into the output so that tool complaints show up in failure messages and in
    // MentionsTrouble.
    CommandResult result;
    result.output = RunShell(command + " 2>&1", &result.status);
    return result;
}

// Strips trailing whitespace only; regex captures already stop at the newline.
std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
        s.pop_back();
    return s;
}

// Lower-cases first, so "Warning", "WARN" and "Errors" all count.
bool MentionsTrouble(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text.find("warn") != std::string::npos || text.find("error") != std::string::npos;
}

// The top byte is widened to uint32_t before shifting by 24, so a byte of 0x80 or more stays in
// unsigned arithmetic; e.g. bytes 44 AC 00 00 give 44100.
uint32_t Le32(const std::vector<uint8_t>& d, size_t at) {
    return d[at] | d[at + 1] << 8 | d[at + 2] << 16 | uint32_t(d[at + 3]) << 24;
}
uint16_t Le16(const std::vector<uint8_t>& d, size_t at) {
    return uint16_t(d[at] | d[at + 1] << 8);
}

// Inclusive bounds on the effect's length in seconds.
struct SoundCase {
    const char* file;
    double minSeconds;
    double maxSeconds;
};

const SoundCase kSounds[] = {
    {"sounds/playerhit.wav", 0.1, 0.4},        {"sounds/playerjump.wav", 0.1, 0.4},
    {"sounds/playerspringjump.wav", 0.1, 0.4}, {"sounds/playerstarcollect.wav", 0.1, 0.4},
    {"sounds/playerfire.wav", 0.1, 0.4},       {"sounds/playerdie.wav", 0.8, 1.2},
    {"sounds/firemonster.wav", 0.1, 0.4},
};

// Lets gtest print a case by its file name in failure output.
void PrintTo(const SoundCase& c, std::ostream* os) {
    *os << c.file;
}

class SoundEffect : public ::testing::TestWithParam<SoundCase> {};

TEST_P(SoundEffect, IsPlainMonoPcmWithOnlyFormatAndDataChunks) {
    const auto data = ReadFile(kAssets + GetParam().file);
    ASSERT_GE(data.size(), 44u);
    ASSERT_EQ(std::string(data.begin(), data.begin() + 4), "RIFF");
    // The RIFF size counts every byte after the 8-byte "RIFF" and size header.
    EXPECT_EQ(Le32(data, 4), data.size() - 8);
    ASSERT_EQ(std::string(data.begin() + 8, data.begin() + 12), "WAVE");
    std::vector<std::string> chunks;
    size_t at = 12;
    while (at + 8 <= data.size()) {
        chunks.emplace_back(data.begin() + at, data.begin() + at + 4);
        uint32_t size = Le32(data, at + 4);
        if (chunks.back() == "fmt ") {
            ASSERT_GE(size, 16u);
            EXPECT_EQ(Le16(data, at + 8), 1) << "PCM";
            EXPECT_EQ(Le16(data, at + 10), 1) << "channels";
            EXPECT_EQ(Le32(data, at + 12), 44100u);
            // Byte rate 88200 = 44100 Hz × 1 channel × 2 bytes per sample, matching a block align
            // of 2.
            EXPECT_EQ(Le32(data, at + 16), 88200u);
            EXPECT_EQ(Le16(data, at + 20), 2) << "block align";
            EXPECT_EQ(Le16(data, at + 22), 16) << "bits";
        }
        // Chunk bodies are padded to an even length and the pad byte is not in the size: a size of
        // 5 advances 8 + 5 + 1 = 14 bytes.
        at += 8 + size + (size & 1);
    }
    // A size that overruns pushes at past the end and stops the loop, so this equality fails.
    EXPECT_EQ(at, data.size()) << "chunk sizes must cover the file exactly";
    // Exactly these two chunks, in this order.
    EXPECT_EQ(chunks, (std::vector<std::string>{"fmt ", "data"}));
}

TEST_P(SoundEffect, SoxSeesFormatLengthAndLevel) {
    const std::string path = kAssets + GetParam().file;
    CommandResult soxi = RunCommand("soxi " + path);
    ASSERT_EQ(soxi.status, 0) << soxi.output;
    auto field = [&](const char* name) {
        std::smatch m;
        // Matches a soxi line of the form "Name : value"; an absent field yields an empty string
        // and fails the comparison.
        std::regex re(std::string(name) + R"(\s*:\s*([^\n]*))");
        return std::regex_search(soxi.output, m, re) ? Trim(m[1]) : std::string();
    };
    EXPECT_EQ(field("Channels"), "1");
    EXPECT_EQ(field("Sample Rate"), "44100");
    EXPECT_EQ(field("Precision"), "16-bit");
    EXPECT_EQ(field("Sample Encoding"), "16-bit Signed Integer PCM");
    std::smatch m;
    // Takes the sample count from soxi's Duration line.
    ASSERT_TRUE(std::regex_search(soxi.output, m, std::regex(R"(= (\d+) samples)"))) << soxi.output;
    double seconds = std::stod(m[1]) / 44100.0;
    EXPECT_GE(seconds, GetParam().minSeconds);
    EXPECT_LE(seconds, GetParam().maxSeconds);

    // "sox -n stat" reports the largest positive and negative sample as fractions of full scale.
    CommandResult stat = RunCommand("sox " + path + " -n stat");
    ASSERT_EQ(stat.status, 0) << stat.output;
    std::regex maxRe(R"(Maximum amplitude:\s*([-0-9.]+))"), minRe(R"(Minimum amplitude:\s*([-0-9.]+))");
    ASSERT_TRUE(std::regex_search(stat.output, m, maxRe)) << stat.output;
    double peak = std::stod(m[1]);
    ASSERT_TRUE(std::regex_search(stat.output, m, minRe)) << stat.output;
    // The peak is the larger magnitude of the most positive and most negative sample.
    peak = std::max(peak, -std::stod(m[1]));
    // For example, a peak of 0.5 gives 20 × log10(0.5) ≈ -6.02 dB, inside the ±0.5 dB window.
    double peakDb = 20.0 * std::log10(peak);
    EXPECT_NEAR(peakDb, -6.0, 0.5);
}

TEST_P(SoundEffect, StartsAndEndsNearSilence) {
    // A voice that is restarted or cut must not click.
    SF_INFO info{};
    SNDFILE* file = sf_open((kAssets + GetParam().file).c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    ASSERT_EQ(info.channels, 1);
    std::vector<short> pcm(size_t(info.frames));
    ASSERT_EQ(sf_read_short(file, pcm.data(), info.frames), info.frames);
    sf_close(file);
    ASSERT_GT(pcm.size(), 100u);
    // 330 is about 1% of the 16-bit full scale of 32768.
    EXPECT_LE(std::abs(pcm.front()), 330);
    EXPECT_LE(std::abs(pcm.back()), 330);
}

// Names each instance after the bare file name: "sounds/playerhit.wav" becomes "playerhit".
INSTANTIATE_TEST_SUITE_P(Assets, SoundEffect, ::testing::ValuesIn(kSounds), [](const auto& info) {
    std::string name = info.param.file;
    name = name.substr(name.find('/') + 1);
    return name.substr(0, name.find('.'));
});

TEST(SoundEffects, SpringSwellsInSoItCanRestartEveryFrame) {
    SF_INFO info{};
    SNDFILE* file = sf_open((kAssets + "sounds/playerspringjump.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    std::vector<short> pcm(size_t(info.frames));
    sf_read_short(file, pcm.data(), info.frames);
    sf_close(file);
    auto peakOf = [&](size_t from, size_t to) {
        int peak = 0;
        for (size_t i = from; i < std::min(to, pcm.size()); ++i)
            peak = std::max(peak, std::abs(int(pcm[i])));
        return peak;
    };
    // 44100 × 5 / 1000 = 220 samples; the first 5 ms must peak below a quarter of the whole
    // sound's peak.
    const size_t fiveMs = 44100 * 5 / 1000;
    EXPECT_LT(peakOf(0, fiveMs), peakOf(0, pcm.size()) / 4);
}

// ---------------------------------------------------------------- music

struct XmLayout {
    uint16_t version = 0, songLength = 0, restart = 0, channels = 0, patterns = 0, instruments = 0;
    std::vector<uint8_t> orders;
    int samples = 0;
    bool deltaOnly = true; // no 4-bit DPCM, no stereo: plain 8- or 16-bit delta data
    size_t end = 0;        // where the walk over every block stopped
};

// Walks the file block by block the way a loader must, so a wrong size field
// anywhere shows up as a walk that does not end at the end of the file.
XmLayout WalkXm(const std::vector<uint8_t>& d) {
    XmLayout x;
    // 336 bytes covers the 60-byte preamble and the header through its 256-entry order table at
    // offset 80. Anything shorter returns a zeroed layout whose end of 0 fails the end-of-file
    // check.
    if (d.size() < 336)
        return x;
    x.version = Le16(d, 58);
    x.songLength = Le16(d, 64);
    x.restart = Le16(d, 66);
    x.channels = Le16(d, 68);
    x.patterns = Le16(d, 70);
    x.instruments = Le16(d, 72);
    // At most 256 order entries are read, however large the song length field is.
    x.orders.assign(d.begin() + 80, d.begin() + 80 + std::min<int>(x.songLength, 256));
    // The header size at offset 60 is counted from offset 60 itself.
    size_t at = 60 + Le32(d, 60);
    for (int p = 0; p < x.patterns && at + 9 <= d.size(); ++p)
        at += Le32(d, at) + Le16(d, at + 7);
    for (int i = 0; i < x.instruments && at + 29 <= d.size(); ++i) {
        size_t start = at;
        // The instrument's sample count is at offset 27, and its header size at its start.
        int count = Le16(d, at + 27);
        at = start + Le32(d, start);
        size_t dataBytes = 0;
        // The 40-byte sample headers come first; all their sample data follows them, so lengths
        // are summed and skipped together.
        for (int s = 0; s < count && at + 40 <= d.size(); ++s, at += 40) {
            ++x.samples;
            uint8_t type = d[at + 14];
            if (d[at + 17] == 0xAD || (type & 0x20))
                x.deltaOnly = false;
            dataBytes += Le32(d, at);
        }
        at += dataBytes;
    }
    // Any loop cut short by a truncated file leaves end short of the file size.
    x.end = at;
    return x;
}

TEST(Music, IsASmallXm104WithAValidOrderListAndRestart) {
    const auto data = ReadFile(kMusic);
    ASSERT_GE(data.size(), 336u);
    EXPECT_LT(data.size(), 1000000u);
    EXPECT_EQ(std::string(data.begin(), data.begin() + 17), "Extended Module: ");
    XmLayout x = WalkXm(data);
    EXPECT_EQ(x.version, 0x0104);
    EXPECT_GE(x.channels, 4);
    EXPECT_LE(x.channels, 8);
    ASSERT_GE(x.songLength, 1);
    EXPECT_LE(x.songLength, 256);
    EXPECT_LT(x.restart, x.songLength);
    for (uint8_t order : x.orders)
        EXPECT_LT(order, x.patterns);
    EXPECT_GE(x.instruments, 4) << "lead, bass and percussion need their own instruments";
    EXPECT_GE(x.samples, x.instruments);
    EXPECT_TRUE(x.deltaOnly);
    EXPECT_EQ(x.end, data.size());
}

double DurationField(const std::string& info) {
    std::smatch m;
    // Parses "Duration...: m:ss(.fff)", so "1:32.5" gives 92.5 seconds; -1 when absent, which
    // fails the 60-second lower bound.
    if (!std::regex_search(info, m, std::regex(R"(Duration\.*:\s*(\d+):(\d+(\.\d+)?))")))
        return -1;
    return std::stod(m[1]) * 60 + std::stod(m[2]);
}

TEST(Music, ToolsLoadItWithoutComplaint) {
    CommandResult openmpt = RunCommand("openmpt123 --info " + kMusic);
    EXPECT_EQ(openmpt.status, 0) << openmpt.output;
    EXPECT_FALSE(MentionsTrouble(openmpt.output)) << openmpt.output;
    EXPECT_NE(openmpt.output.find("FastTracker 2 v1.04"), std::string::npos) << openmpt.output;
    double seconds = DurationField(openmpt.output);
    EXPECT_GE(seconds, 60.0) << openmpt.output;
    EXPECT_LE(seconds, 120.0) << openmpt.output;

    CommandResult xmp = RunCommand("xmp --load-only " + kMusic);
    EXPECT_EQ(xmp.status, 0) << xmp.output;
    EXPECT_FALSE(MentionsTrouble(xmp.output)) << xmp.output;
    EXPECT_NE(xmp.output.find("XM 1.04"), std::string::npos) << xmp.output;
}

struct Level {
    double rms = 0;
    double peak = 0;
};

Level Measure(const std::vector<float>& v) {
    Level l;
    for (float s : v) {
        // Sums squares here; the square root of their mean is taken below, with 0 for an empty
        // buffer.
        l.rms += double(s) * s;
        l.peak = std::max(l.peak, double(std::fabs(s)));
    }
    l.rms = v.empty() ? 0 : std::sqrt(l.rms / v.size());
    return l;
}

void CollectLog(const char* message, void* user) {
    // user must point at a std::string; each libopenmpt log message becomes one line of it.
    static_cast<std::string*>(user)->append(message).append("\n");
}

TEST(Music, LibopenmptPlaysItAndLoopsToTheRestartPosition) {
    const auto data = ReadFile(kMusic);
    const XmLayout x = WalkXm(data);
    std::string log;
    int error = 0;
    openmpt_module* mod = openmpt_module_create_from_memory2(data.data(), data.size(), CollectLog, &log, nullptr,
                                                             nullptr, &error, nullptr, nullptr);
    ASSERT_NE(mod, nullptr) << "error " << error << "\n" << log;
    EXPECT_FALSE(MentionsTrouble(log)) << log;
    double seconds = openmpt_module_get_duration_seconds(mod);
    EXPECT_GE(seconds, 60.0);
    EXPECT_LE(seconds, 120.0);

    // Four seconds of interleaved stereo: 44100 × 2 × 4 = 352800 floats, which is 176400 frames.
    std::vector<float> buffer(44100 * 2 * 4);
    size_t frames = openmpt_module_read_interleaved_float_stereo(mod, 44100, buffer.size() / 2, buffer.data());
    ASSERT_EQ(frames, buffer.size() / 2);
    Level start = Measure(buffer);
    EXPECT_GT(start.rms, 0.02);
    EXPECT_LT(start.peak, 0.99);

    // Play across the end of the order list: with endless repeat the song goes
    // on from the restart position and stays audible through the seam.
    openmpt_module_set_repeat_count(mod, -1);
    // Starts at row 48 of the last order, so the 4-second read runs through the end of the order
    // list.
    openmpt_module_set_position_order_row(mod, x.songLength - 1, 48);
    frames = openmpt_module_read_interleaved_float_stereo(mod, 44100, buffer.size() / 2, buffer.data());
    ASSERT_EQ(frames, buffer.size() / 2);
    // Having crossed the end, playback must sit in the restart order.
    EXPECT_EQ(openmpt_module_get_current_order(mod), x.restart);
    Level seam = Measure(buffer);
    EXPECT_GT(seam.rms, 0.02);
    EXPECT_LT(seam.peak, 0.99);
    openmpt_module_destroy(mod);
}

TEST(Music, LibxmpPlaysItAndLoopsToTheRestartPosition) {
    auto data = ReadFile(kMusic);
    const XmLayout x = WalkXm(data);
    xmp_context ctx = xmp_create_context();
    ASSERT_EQ(xmp_load_module_from_memory(ctx, data.data(), long(data.size())), 0);
    xmp_module_info mi{};
    xmp_get_module_info(ctx, &mi);
    EXPECT_EQ(mi.mod->chn, x.channels);
    EXPECT_EQ(mi.mod->len, x.songLength);
    EXPECT_EQ(mi.mod->rst, x.restart);
    ASSERT_EQ(xmp_start_player(ctx, 44100, 0), 0);

    auto play = [&](double seconds, xmp_frame_info& fi) {
        std::vector<float> out;
        // out counts samples, two per stereo frame. buffer_size is in bytes of 16-bit samples,
        // hence the halving and the scaling by 1/32768 to floats.
        while (out.size() < seconds * 44100 * 2 && xmp_play_frame(ctx) == 0) {
            xmp_get_frame_info(ctx, &fi);
            const int16_t* s = static_cast<const int16_t*>(fi.buffer);
            for (int i = 0; i < fi.buffer_size / 2; ++i)
                out.push_back(s[i] / 32768.0f);
        }
        return out;
    };
    xmp_frame_info fi{};
    Level start = Measure(play(4.0, fi));
    EXPECT_GT(start.rms, 0.02);
    EXPECT_LT(start.peak, 0.99);
    // total_time is in milliseconds, so these bounds match the 60 to 120 seconds required of
    // libopenmpt.
    EXPECT_GE(fi.total_time, 60000);
    EXPECT_LE(fi.total_time, 120000);

    xmp_set_position(ctx, x.songLength - 1);
    xmp_set_row(ctx, 48);
    Level seam = Measure(play(4.0, fi));
    EXPECT_EQ(fi.pos, x.restart);
    // A loop count of at least one shows that the end of the song was really passed.
    EXPECT_GE(fi.loop_count, 1);
    EXPECT_GT(seam.rms, 0.02);
    EXPECT_LT(seam.peak, 0.99);

    xmp_end_player(ctx);
    xmp_release_module(ctx);
    xmp_free_context(ctx);
}

} // namespace
