// WAV files written by SoX and libsndfile, read back by the sound system's reader; the expected values come
// from SoX's lossless raw decoding of the same files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sndfile.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "sound/KelvoSoundSystem.h"
#include "tests/support/ToolRun.h"

namespace fs = std::filesystem;

namespace {

class WavOracle : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Dir = fs::temp_directory_path() / ("plimbo-wav-" + std::to_string(getpid()));
        fs::create_directories(Dir);
        // Two seconds would be slow; a short burst of full-range noise reaches every bit.
        Sox("-n -r 44100 -c 2 -b 16 " + Path("src16.wav") + " synth 0.08 whitenoise vol 0.9");
        Sox("-n -r 22050 -c 2 -b 32 " + Path("src32.wav") + " synth 0.05 whitenoise vol 0.7");
    }
    // Removes every fixture and every raw decoding written beside them in one call, once the whole
    // suite has run.
    static void TearDownTestSuite() { fs::remove_all(Dir); }

    static std::string Path(const std::string& Name) { return (Dir / Name).string(); }

    // Runs SoX and requires exit status 0. An ASSERT inside a helper returns only from the helper,
    // so the calling test goes on after a failure and fails at its own next assert.
    static void Sox(const std::string& Args) {
        // -D turns off SoX's dither, so each conversion gives the same values on every run; -V1
        // keeps SoX's output to failures.
        std::string Command = "sox -D -V1 " + Args;
        int Status = -1;
        RunShell(Command, &Status);
        ASSERT_EQ(Status, 0) << Command;
    }

    // Reads the whole file as bytes; a file that cannot be opened gives an empty vector.
    static std::vector<uint8_t> ReadFile(const std::string& Name) {
        std::ifstream In(Name, std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    }

    // What one load produced: the reader's result, the length in frames, the rate, both loops and
    // the decoded values.
    struct TRead {
        bool Ok = false;
        int32_t Length = 0, Rate = 0;
        TKSSSampleLoop Loop{}, Sustain{};
        std::vector<int32_t> Values;
    };

    // Loads the image with a fresh sound system and sample each time, so no state carries from one
    // load to the next, a damaged image included.
    static TRead Load(const std::vector<uint8_t>& Image) {
        TKelvoSoundSystem System(44100, 2, 16, 64);
        TKSSSample Sample(&System);
        TKelvoXMStream Stream;
        Stream.Write(Image.data(), static_cast<int32_t>(Image.size()));
        TRead R;
        R.Ok = ReadWAV(Stream, Sample);
        R.Length = Sample.Length;
        R.Rate = Sample.SampleRate;
        R.Loop = Sample.Loop;
        R.Sustain = Sample.SustainLoop;
        // Copies two values per frame, left then right, mono included, which is the layout Expand
        // builds; a load with no data leaves Values empty.
        if (Sample.Data)
            R.Values.assign(Sample.Data, Sample.Data + 2 * static_cast<size_t>(Sample.Length));
        return R;
    }

    // SoX's decoding of the file as 32-bit signed integers, left-justified, interleaved.
    static std::vector<int32_t> RawInt32(const std::string& File) {
        std::string Raw = File + ".s32";
        // SoX left-justifies every format in 32-bit signed output, so an 8-bit unsigned 0xC0 comes
        // out as 0x40000000 and a 16-bit 0x1234 as 0x12340000.
        Sox(File + " -t raw -e signed-integer -b 32 " + Raw);
        auto Bytes = ReadFile(Raw);
        // Rounds the byte count down to whole 4-byte values.
        std::vector<int32_t> V(Bytes.size() / 4);
        std::memcpy(V.data(), Bytes.data(), V.size() * 4);
        return V;
    }

    // SoX's decoding of the file as 32-bit floats, interleaved, for float sources whose scaled
    // values are compared.
    static std::vector<float> RawFloat(const std::string& File) {
        std::string Raw = File + ".f32";
        Sox(File + " -t raw -e floating-point -b 32 " + Raw);
        auto Bytes = ReadFile(Raw);
        std::vector<float> V(Bytes.size() / 4);
        std::memcpy(V.data(), Bytes.data(), V.size() * 4);
        return V;
    }

    // Expected sample values (left, right per frame) from interleaved source values.
    template <typename T, typename F>
    static std::vector<int32_t> Expand(const std::vector<T>& Raw, int Channels, F Convert) {
        std::vector<int32_t> Out;
        // Steps one frame at a time. A mono value is used for both sides, so raw {a, b} becomes
        // {a, a, b, b}.
        for (size_t I = 0; I < Raw.size(); I += static_cast<size_t>(Channels)) {
            int32_t L = Convert(Raw[I]);
            Out.push_back(L);
            Out.push_back(Channels == 2 ? Convert(Raw[I + 1]) : L);
        }
        return Out;
    }

    static void CheckIntegerFile(const std::string& File, int Channels) {
        SCOPED_TRACE(File);
        auto R = Load(ReadFile(File));
        ASSERT_TRUE(R.Ok);
        // The shift keeps the top 16 bits and truncates, so the reader must truncate too: 24-bit
        // 0x7FFF80, left-justified as 0x7FFF8000, must load as 0x7FFF. Negative values stay
        // negative because the shift is arithmetic.
        auto Expected = Expand(RawInt32(File), Channels, [](int32_t V) { return V >> 16; });
        ASSERT_EQ(R.Values.size(), Expected.size());
        EXPECT_EQ(R.Values, Expected);
        // The shortest source is about 1100 frames (0.05 s at 22050 Hz), so a reader that stops
        // after a few blocks fails here.
        EXPECT_GT(R.Length, 1000);
    }

    static void CheckFloatFile(const std::string& File, int Channels, const std::vector<float>& Raw) {
        SCOPED_TRACE(File);
        auto R = Load(ReadFile(File));
        ASSERT_TRUE(R.Ok);
        // Scales by 32767 and rounds to nearest without clamping, so values beyond full scale keep
        // their size: 2.0 becomes 65534.
        auto Expected = Expand(Raw, Channels, [](float V) { return static_cast<int32_t>(std::lrint(V * 32767.0f)); });
        ASSERT_EQ(R.Values.size(), Expected.size());
        EXPECT_EQ(R.Values, Expected);
    }

    // Shared by the whole suite, and set in SetUpTestSuite before any test runs.
    static fs::path Dir;
};

fs::path WavOracle::Dir;

} // namespace

TEST_F(WavOracle, PcmFormatsMatchSox) {
    Sox(Path("src16.wav") + " -b 8 -e unsigned-integer " + Path("u8.wav"));
    CheckIntegerFile(Path("u8.wav"), 2);
    Sox(Path("src16.wav") + " -c 1 -b 8 -e unsigned-integer " + Path("u8m.wav"));
    CheckIntegerFile(Path("u8m.wav"), 1);
    Sox(Path("src16.wav") + " " + Path("s16.wav"));
    CheckIntegerFile(Path("s16.wav"), 2);
    for (const char* Type : {"wavpcm", "wav"}) {
        std::string T = Type;
        Sox(Path("src32.wav") + " -t " + T + " -b 24 " + Path("s24" + T + ".wav"));
        CheckIntegerFile(Path("s24" + T + ".wav"), 2);
        Sox(Path("src32.wav") + " -t " + T + " -b 32 " + Path("s32" + T + ".wav"));
        CheckIntegerFile(Path("s32" + T + ".wav"), 2);
        Sox(Path("src32.wav") + " -t " + T + " -c 1 -b 24 " + Path("s24m" + T + ".wav"));
        CheckIntegerFile(Path("s24m" + T + ".wav"), 1);
    }
    // SoX writes the extensible header for more than 16 bits unless told to write plain PCM.
    auto Plain = ReadFile(Path("s24wavpcm.wav"));
    auto Extensible = ReadFile(Path("s24wav.wav"));
    // Bytes 20 and 21 hold the fmt chunk's format tag, since the chunk follows the 12-byte RIFF
    // header and its own 8-byte header: 1 is plain PCM and 0xFFFE is the extensible format.
    EXPECT_EQ(Plain[20] | (Plain[21] << 8), 1);
    EXPECT_EQ(Extensible[20] | (Extensible[21] << 8), 0xFFFE);
}

TEST_F(WavOracle, FloatMatchesSox) {
    Sox(Path("src32.wav") + " -e floating-point -b 32 " + Path("f32.wav"));
    CheckFloatFile(Path("f32.wav"), 2, RawFloat(Path("f32.wav")));
    // libsndfile writes the extensible header with the float sub-format.
    std::string Name = Path("f32x.wav");
    SF_INFO Info{};
    Info.samplerate = 32000;
    Info.channels = 1;
    Info.format = SF_FORMAT_WAVEX | SF_FORMAT_FLOAT;
    SNDFILE* File = sf_open(Name.c_str(), SFM_WRITE, &Info);
    ASSERT_NE(File, nullptr) << sf_strerror(nullptr);
    std::vector<float> Values;
    // The fixed seed gives the same 3000 values on every run.
    std::mt19937 Random(7);
    for (int I = 0; I < 3000; ++I)
        Values.push_back(std::uniform_real_distribution<float>(-1.5f, 1.5f)(Random));
    // Fixed values with known results: 0.5 checks the rounding of a tie, and 2.0 checks a value
    // beyond full scale.
    Values[0] = 0.5f;
    Values[1] = 2.0f;
    // With clipping off, libsndfile stores 2.0 and the values up to ±1.5 as they are.
    sf_command(File, SFC_SET_CLIPPING, nullptr, SF_FALSE);
    ASSERT_EQ(sf_write_float(File, Values.data(), static_cast<sf_count_t>(Values.size())), 3000);
    sf_close(File);
    auto Image = ReadFile(Name);
    ASSERT_EQ(Image[20] | (Image[21] << 8), 0xFFFE);
    // SoX clips floats beyond full scale on output, so libsndfile reads these back.
    SF_INFO BackInfo{};
    SNDFILE* Back = sf_open(Name.c_str(), SFM_READ, &BackInfo);
    ASSERT_NE(Back, nullptr);
    std::vector<float> Raw(3000);
    ASSERT_EQ(sf_read_float(Back, Raw.data(), 3000), 3000);
    sf_close(Back);
    // Equality shows the file holds the unclipped values, so Raw can stand in for SoX's decoding.
    EXPECT_EQ(Raw, Values);
    CheckFloatFile(Name, 1, Raw);
    auto R = Load(Image);
    // 0.5 × 32767 = 16383.5, and lrint rounds the tie to even, giving 16384.
    EXPECT_EQ(R.Values[0], 16384);
    // Index 2 is the left copy of frame 1, the mono value 2.0: 2.0 × 32767 = 65534.
    EXPECT_EQ(R.Values[2], 65534);
}

TEST_F(WavOracle, ImaAdpcmMatchesSox) {
    // One block (under 505 samples) and many blocks.
    Sox(Path("src16.wav") + " -c 1 -e ima-adpcm " + Path("ima1.wav") + " trim 0 300s");
    Sox(Path("src16.wav") + " -c 1 -e ima-adpcm " + Path("iman.wav"));
    for (const char* Name : {"ima1.wav", "iman.wav"}) {
        SCOPED_TRACE(Name);
        std::string File = Path(Name);
        auto R = Load(ReadFile(File));
        ASSERT_TRUE(R.Ok);
        auto Expected = Expand(RawInt32(File), 1, [](int32_t V) { return V >> 16; });
        ASSERT_EQ(R.Values.size(), Expected.size());
        EXPECT_EQ(R.Values, Expected);
    }
    // 300 samples fill part of one 505-sample block. SoX's raw decoding also gives the whole
    // block, so both sides agree on 505 frames.
    EXPECT_EQ(Load(ReadFile(Path("ima1.wav"))).Length, 505);
    // The untrimmed source is about 3500 frames, so it spans several blocks.
    EXPECT_GT(Load(ReadFile(Path("iman.wav"))).Length, 3000);
}

// Each rejected file must leave no length and no data behind, not just a false result.
TEST_F(WavOracle, StereoImaAndMsAdpcmAreRejected) {
    Sox(Path("src16.wav") + " -e ima-adpcm " + Path("ima2.wav"));
    Sox(Path("src16.wav") + " -c 1 -e ms-adpcm " + Path("ms1.wav"));
    Sox(Path("src16.wav") + " -e ms-adpcm " + Path("ms2.wav"));
    for (const char* Name : {"ima2.wav", "ms1.wav", "ms2.wav"}) {
        SCOPED_TRACE(Name);
        auto R = Load(ReadFile(Path(Name)));
        EXPECT_FALSE(R.Ok);
        EXPECT_EQ(R.Length, 0);
        EXPECT_TRUE(R.Values.empty());
    }
}

TEST_F(WavOracle, LibsndfileLoopsLoadWithTheirTypesAndRanges) {
    struct {
        int Mode;
        int32_t Type;
    } Modes[] = {
        {SF_LOOP_FORWARD, KSSLoopForward}, {SF_LOOP_ALTERNATING, KSSLoopPingPong}, {SF_LOOP_BACKWARD, KSSLoopBackward}};
    for (const auto& M : Modes) {
        // With one loop the file's loop becomes Loop. With two, the first becomes the sustain loop
        // and the second the plain loop.
        for (int Count : {1, 2}) {
            SCOPED_TRACE(testing::Message() << "mode " << M.Mode << ", loops " << Count);
            std::string Name = Path("loop.wav");
            SF_INFO Info{};
            Info.samplerate = 44100;
            Info.channels = 1;
            Info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
            SNDFILE* File = sf_open(Name.c_str(), SFM_WRITE, &Info);
            ASSERT_NE(File, nullptr);
            SF_INSTRUMENT Instrument{};
            Instrument.gain = 1;
            Instrument.basenote = 60;
            Instrument.velocity_hi = 127;
            Instrument.key_hi = 127;
            Instrument.loop_count = Count;
            // Loop 0 has the mode under test over 100..200; loop 1 is always forward over
            // 300..1000.
            Instrument.loops[0] = {M.Mode, 100, 200, 0};
            Instrument.loops[1] = {SF_LOOP_FORWARD, 300, 1000, 0};
            // sf_command returns SF_TRUE when libsndfile accepts the instrument chunk.
            ASSERT_EQ(sf_command(File, SFC_SET_INSTRUMENT, &Instrument, sizeof Instrument), SF_TRUE);
            // 1000 frames of silence, so loop 1's end lies on the last frame.
            std::vector<short> Data(1000, 0);
            sf_write_short(File, Data.data(), 1000);
            sf_close(File);

            auto R = Load(ReadFile(Name));
            ASSERT_TRUE(R.Ok);
            ASSERT_EQ(R.Length, 1000);
            // Picks where loop 0 should land for this count.
            const TKSSSampleLoop& First = Count == 1 ? R.Loop : R.Sustain;
            EXPECT_EQ(First.LoopType, M.Type);
            EXPECT_EQ(First.Start, 100);
            EXPECT_EQ(First.End, 200);
            if (Count == 2) {
                EXPECT_EQ(R.Loop.LoopType, KSSLoopForward);
                EXPECT_EQ(R.Loop.Start, 300);
                EXPECT_EQ(R.Loop.End, 1000);
            } else {
                EXPECT_EQ(R.Sustain.LoopType, KSSLoopNone);
            }
            // libsndfile itself reads the same range back.
            SF_INFO Back{};
            SNDFILE* Again = sf_open(Name.c_str(), SFM_READ, &Back);
            SF_INSTRUMENT Read{};
            ASSERT_EQ(sf_command(Again, SFC_GET_INSTRUMENT, &Read, sizeof Read), SF_TRUE);
            sf_close(Again);
            // libsndfile reads back the bounds the reader reported, so the reader neither adds nor
            // takes away a frame at either end.
            EXPECT_EQ(static_cast<int32_t>(Read.loops[0].start), First.Start);
            EXPECT_EQ(static_cast<int32_t>(Read.loops[0].end), First.End);
        }
    }
}

// Every SoX fixture, cut short at random and with random bits flipped, loads or fails cleanly.
TEST_F(WavOracle, DamagedSoxFilesLoadOrFailCleanly) {
    Sox(Path("src16.wav") + " -b 8 -e unsigned-integer " + Path("d8.wav") + " trim 0 400s");
    Sox(Path("src32.wav") + " -b 24 " + Path("d24.wav") + " trim 0 400s");
    Sox(Path("src32.wav") + " -e floating-point " + Path("df.wav") + " trim 0 400s");
    Sox(Path("src16.wav") + " -c 1 -e ima-adpcm " + Path("dima.wav") + " trim 0 1200s");
    // A fixed seed makes every damaged image the same on each run.
    std::mt19937 Random(99);
    for (const char* Name : {"d8.wav", "d24.wav", "df.wav", "dima.wav"}) {
        SCOPED_TRACE(Name);
        auto Original = ReadFile(Path(Name));
        // The undamaged fixture must load first, so any later failure comes from the damage alone.
        ASSERT_TRUE(Load(Original).Ok);
        for (int Trial = 0; Trial < 300; ++Trial) {
            auto Image = Original;
            // Even trials cut the file to a random length below its size, which may be 0; odd
            // trials keep the full length.
            if (Trial % 2 == 0)
                Image.resize(Random() % Image.size());
            // Zero to five flipped bits, so some trials test truncation alone.
            int Flips = static_cast<int>(Random() % 6);
            for (int F = 0; F < Flips && !Image.empty(); ++F) {
                // Most damage lands in the headers, where it matters.
                size_t At = Random() % 4 ? Random() % std::min<size_t>(Image.size(), 128) : Random() % Image.size();
                Image[At] ^= static_cast<uint8_t>(1u << (Random() % 8));
            }
            auto R = Load(Image);
            // The bound allows two samples per byte, as 4-bit IMA holds, plus one; no length
            // claimed from a damaged header may go past it.
            ASSERT_LE(static_cast<size_t>(R.Length), 2 * Image.size() + 1);
            if (!R.Ok) {
                // A failed load must also report a length of zero.
                ASSERT_EQ(R.Length, 0);
            }
        }
    }
}
