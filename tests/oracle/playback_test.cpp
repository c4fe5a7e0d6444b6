// Playback held against two players nobody here wrote, libxmp and libopenmpt, with comparable (four-point)
// interpolation: on songs from a committed generator (tools/assets/playback_fixtures.py) that keep to
// effects every player reads alike, the song's length in frames must equal libxmp's exactly, the loudness
// over time must follow both players' and the spectra must match theirs; a single note's pitch must land in
// the same FFT bin. Real modules from Debian's game data must render to their end, with a length that
// agrees with libopenmpt's; the game's own title music must sound like libopenmpt's render of it.
#include <gtest/gtest.h>
#include <libopenmpt/libopenmpt.h>
#include <xmp.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/oracle/DebianFiles.h"
#include "tools/KelvoXMRenderSong.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Frames = std::vector<int16_t>; // interleaved stereo

// Every render and walk uses this rate, so frame counts from the three players can be compared
// directly.
constexpr int32_t Rate = 44100;
// Ten minutes of frames, which caps every render loop and song walk.
constexpr int64_t MaxFrames = int64_t{Rate} * 600;

// A file that cannot be opened gives an empty vector, which the tests check with their asserts.
Bytes ReadBytes(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

std::string Fixture(const std::string& Name) {
    return std::string(PLIMBO_SOURCE_DIR "/tests/oracle/modules/") + Name;
}

// Returns an empty render when the module does not load; the resampling method is set only after
// loading.
Frames RenderOurs(const Bytes& Data, TKelvoXMResamplingMethod Method = rmCubicSpline) {
    TKelvoXM Player(Rate, KelvoXMRenderSongBufferFrames, 1, true, 0, 16, 0);
    if (!Player.Module->LoadModule(Data.data(), static_cast<uint32_t>(Data.size())))
        return {};
    Player.ResamplingMethod = Method;
    return RenderSongToEnd(Player, MaxFrames);
}

// libxmp in its XM mode with spline interpolation, until it reports the song's end.
Frames RenderXmp(const Bytes& Data) {
    // xmp_frame_info.buffer_size counts bytes, so halving it gives the number of int16 samples to
    // copy.
    Frames Out;
    xmp_context Context = xmp_create_context();
    if (xmp_load_module_from_memory(Context, const_cast<uint8_t*>(Data.data()), static_cast<long>(Data.size())) == 0) {
        xmp_start_player(Context, Rate, 0);
        xmp_set_player(Context, XMP_PLAYER_INTERP, XMP_INTERP_SPLINE);
        xmp_set_player(Context, XMP_PLAYER_MODE, XMP_MODE_XM);
        xmp_frame_info Info;
        while (xmp_play_frame(Context) == 0) {
            xmp_get_frame_info(Context, &Info);
            // loop_count goes above zero when libxmp starts playing the song again, which counts
            // here as the song's end.
            if (Info.loop_count > 0 || static_cast<int64_t>(Out.size()) / 2 > MaxFrames)
                break;
            const auto* Samples = static_cast<const int16_t*>(Info.buffer);
            Out.insert(Out.end(), Samples, Samples + Info.buffer_size / 2);
        }
        // The player and module are released only when loading worked, but the context is freed in
        // every case.
        xmp_end_player(Context);
        xmp_release_module(Context);
    }
    xmp_free_context(Context);
    return Out;
}

// All callbacks and options are left null; the result is null when libopenmpt rejects the data.
openmpt_module* OpenMpt(const Bytes& Data) {
    return openmpt_module_create_from_memory2(Data.data(), Data.size(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr);
}

// libopenmpt with its four-tap interpolation, without loop.
Frames RenderOpenMpt(const Bytes& Data) {
    Frames Out;
    openmpt_module* Module = OpenMpt(Data);
    if (!Module)
        return Out;
    // Reads 1024 stereo frames at a time into a 2048-sample buffer; a return of 0 frames means the
    // song is over.
    openmpt_module_set_render_param(Module, OPENMPT_MODULE_RENDER_INTERPOLATIONFILTER_LENGTH, 4);
    int16_t Buffer[2048];
    while (static_cast<int64_t>(Out.size()) / 2 < MaxFrames) {
        const size_t Count = openmpt_module_read_interleaved_stereo(Module, Rate, 1024, Buffer);
        if (Count == 0)
            break;
        Out.insert(Out.end(), Buffer, Buffer + 2 * Count);
    }
    openmpt_module_destroy(Module);
    return Out;
}

// Frames per block, about 46 ms at 44100 Hz; the RMS envelope and each spectrum both use it.
constexpr int32_t Window = 2048;

// Halves the sum of left and right; a trailing odd sample is dropped.
std::vector<double> MonoMix(const Frames& F) {
    std::vector<double> Mono(F.size() / 2);
    for (size_t I = 0; I < Mono.size(); ++I)
        Mono[I] = (double(F[2 * I]) + F[2 * I + 1]) / 2;
    return Mono;
}

// Blocks do not overlap and a trailing partial block is dropped, so 5000 mono frames give 2
// values.
std::vector<double> RmsEnvelope(const std::vector<double>& Mono) {
    std::vector<double> Rms;
    for (size_t Start = 0; Start + Window <= Mono.size(); Start += Window) {
        double Sum = 0;
        for (int32_t I = 0; I < Window; ++I)
            Sum += Mono[Start + I] * Mono[Start + I];
        Rms.push_back(std::sqrt(Sum / Window));
    }
    return Rms;
}

// Pearson correlation over the shorter series' length, so a difference in length is not counted
// against it.
double Correlation(const std::vector<double>& A, const std::vector<double>& B) {
    const size_t N = std::min(A.size(), B.size());
    double MeanA = 0, MeanB = 0;
    for (size_t I = 0; I < N; ++I) {
        MeanA += A[I];
        MeanB += B[I];
    }
    MeanA /= N;
    MeanB /= N;
    double Sab = 0, Saa = 0, Sbb = 0;
    for (size_t I = 0; I < N; ++I) {
        Sab += (A[I] - MeanA) * (B[I] - MeanB);
        Saa += (A[I] - MeanA) * (A[I] - MeanA);
        Sbb += (B[I] - MeanB) * (B[I] - MeanB);
    }
    return Sab / std::sqrt(Saa * Sbb);
}

// Magnitude spectrum of Hann-windowed frames starting at Start (radix-2, Size a power of two).
std::vector<double> Spectrum(const std::vector<double>& Mono, size_t Start, size_t Size) {
    std::vector<std::complex<double>> X(Size);
    for (size_t I = 0; I < Size; ++I) {
        const double Hann = 0.5 - 0.5 * std::cos(2 * M_PI * I / Size);
        // Samples past the end of the render are taken as zero.
        X[I] = Start + I < Mono.size() ? Mono[Start + I] * Hann : 0.0;
    }
    // Bit-reversal reordering so the butterflies below can run in place.
    for (size_t I = 1, J = 0; I < Size; ++I) {
        size_t Bit = Size >> 1;
        for (; J & Bit; Bit >>= 1)
            J ^= Bit;
        J ^= Bit;
        if (I < J)
            std::swap(X[I], X[J]);
    }
    // Iterative radix-2 butterflies, doubling the transform length each stage up to Size.
    for (size_t Length = 2; Length <= Size; Length <<= 1) {
        const std::complex<double> Root = std::polar(1.0, -2 * M_PI / Length);
        for (size_t I = 0; I < Size; I += Length) {
            std::complex<double> W = 1;
            for (size_t K = 0; K < Length / 2; ++K, W *= Root) {
                const std::complex<double> U = X[I + K], V = X[I + K + Length / 2] * W;
                X[I + K] = U + V;
                X[I + K + Length / 2] = U - V;
            }
        }
    }
    // Only the lower half is kept, since a real signal's upper half mirrors it; bin k is k times
    // Rate/Size Hz.
    std::vector<double> Magnitude(Size / 2);
    for (size_t I = 0; I < Size / 2; ++I)
        Magnitude[I] = std::abs(X[I]);
    return Magnitude;
}

// The median over windows where both renders sound of the cosine similarity of their magnitude spectra.
double MedianSpectralSimilarity(const Frames& A, const Frames& B) {
    const std::vector<double> MA = MonoMix(A), MB = MonoMix(B);
    const std::vector<double> RA = RmsEnvelope(MA), RB = RmsEnvelope(MB);
    std::vector<double> Similarities;
    for (size_t W = 0; W < std::min(RA.size(), RB.size()); ++W) {
        // Blocks with an RMS below 30 in either render count as silence and are skipped, so a
        // quiet stretch cannot raise or lower the score.
        if (RA[W] < 30 || RB[W] < 30)
            continue;
        const std::vector<double> SA = Spectrum(MA, W * Window, Window), SB = Spectrum(MB, W * Window, Window);
        double Dot = 0, NA = 0, NB = 0;
        for (size_t I = 0; I < SA.size(); ++I) {
            Dot += SA[I] * SB[I];
            NA += SA[I] * SA[I];
            NB += SB[I] * SB[I];
        }
        Similarities.push_back(Dot / std::sqrt(NA * NB));
    }
    // With no block loud enough the result is 0, which fails the 0.99 bound in ExpectSimilar.
    if (Similarities.empty())
        return 0;
    // With an even count this picks the upper of the two middle values.
    std::nth_element(Similarities.begin(), Similarities.begin() + Similarities.size() / 2, Similarities.end());
    return Similarities[Similarities.size() / 2];
}

size_t PeakBin(const Frames& F, size_t Start, size_t Size) {
    const std::vector<double> S = Spectrum(MonoMix(F), Start, Size);
    // The search starts at bin 1 so the DC term can never be the peak.
    return static_cast<size_t>(std::max_element(S.begin() + 1, S.end()) - S.begin());
}

void ExpectSimilar(const Frames& Ours, const Frames& Theirs, const std::string& Label) {
    // A failed ASSERT here returns from this helper only; the calling test carries on.
    ASSERT_FALSE(Ours.empty()) << Label;
    ASSERT_FALSE(Theirs.empty()) << Label;
    const double Rms = Correlation(RmsEnvelope(MonoMix(Ours)), RmsEnvelope(MonoMix(Theirs)));
    const double Spectral = MedianSpectralSimilarity(Ours, Theirs);
    std::printf("%s: RMS envelope correlation %.4f, median spectral similarity %.4f\n", Label.c_str(), Rms, Spectral);
    EXPECT_GE(Rms, 0.95) << Label;
    EXPECT_GE(Spectral, 0.99) << Label;
}

// pitch.xm is left out here; it is used only by the length and pitch tests.
const char* const Songs[] = {"one.xm", "eight.xm", "many.xm", "flow.xm"};

// Pattern breaks to row 10 or beyond and speed 0 are read differently here on purpose (the break's
// parameter as a plain number, speed 0 kept), so songs that use them have another length by design.
bool UsesDeliberateDifferences(const TKelvoXMModule& Module) {
    // Effect 13 with a parameter of 0x0A or more, and effect 15 with parameter 0, are the two
    // cases named above.
    for (const TKelvoXMPattern& Pattern : Module.Patterns)
        for (const TKelvoXMPatternNote& Cell : Pattern.Notes)
            if ((Cell.Effect == 13 && Cell.EffectParameter >= 0x0A) || (Cell.Effect == 15 && Cell.EffectParameter == 0))
                return true;
    return false;
}

// LongestTick is the longest single tick in frames; the test with real modules uses it to size its
// tolerance.
struct TSongWalk {
    int64_t Frames = 0;
    int64_t Rows = 0;
    int32_t LongestTick = 0;
};

// Steps the sequencer alone until the song runs past its end or comes back to a row it played, not counting
// the repeats of a pattern loop.
TSongWalk WalkSong(TKelvoXM& Player) {
    TSongWalk Walk;
    TKelvoXMModule& M = *Player.Module;
    // With looping off, the song ends instead of wrapping back to its start.
    Player.SongLoop = false;
    Player.Play();
    std::set<std::pair<int32_t, int32_t>> Played;
    while (Walk.Frames < MaxFrames) {
        // Fires once per row on the tick where TickCounter+1 reaches (PatternDelay+1) times Speed;
        // with Speed 6 and no delay that is TickCounter 5.
        if (M.TickCounter + 1 >= (int64_t{M.PatternDelay} + 1) * M.Speed) {
            bool Looping = false;
            for (int32_t I = 0; I < M.ChannelCount; ++I)
                Looping = Looping || M.PatternChannels[I]->PatternLoopActive;
            // A row played again counts as the song looping back, except while any channel is
            // inside a pattern loop.
            if (!Played.insert({M.Order, M.Row}).second && !Looping)
                break;
            ++Walk.Rows;
        }
        Player.Tick();
        // The tick that ends the song adds no frames.
        if (M.SongEnded)
            break;
        Walk.Frames += Player.TickLength;
        Walk.LongestTick = std::max(Walk.LongestTick, Player.TickLength);
    }
    return Walk;
}

} // namespace

TEST(PlaybackOracle, SongLengthEqualsLibxmpToTheFrame) {
    for (const char* Name : {"pitch.xm", "one.xm", "eight.xm", "many.xm", "flow.xm"}) {
        const Bytes Data = ReadBytes(Fixture(Name));
        ASSERT_FALSE(Data.empty()) << Name;
        // Compares interleaved sample counts, which is the same as comparing frame counts, and
        // they must be exactly equal.
        EXPECT_EQ(RenderOurs(Data).size(), RenderXmp(Data).size()) << Name;
    }
}

TEST(PlaybackOracle, LoudnessAndSpectraFollowLibxmpAndLibopenmpt) {
    for (const char* Name : Songs) {
        const Bytes Data = ReadBytes(Fixture(Name));
        ASSERT_FALSE(Data.empty()) << Name;
        // Rendered once and compared with both players.
        const Frames Ours = RenderOurs(Data);
        ExpectSimilar(Ours, RenderXmp(Data), std::string(Name) + " vs libxmp");
        ExpectSimilar(Ours, RenderOpenMpt(Data), std::string(Name) + " vs libopenmpt");
    }
}

TEST(PlaybackOracle, SingleNotePitchLandsInTheSameBin) {
    const Bytes Data = ReadBytes(Fixture("pitch.xm"));
    ASSERT_FALSE(Data.empty());
    // 16384 points give bins of 44100/16384, about 2.69 Hz; the analysis starts 8192 frames in,
    // past the note's onset.
    constexpr size_t Size = 16384;
    const Frames Ours = RenderOurs(Data);
    ASSERT_GE(Ours.size() / 2, 8192 + Size);
    const size_t Bin = PeakBin(Ours, 8192, Size);
    // A-4 of a 32-frame cycle: 8363 x 2^(9/12) / 32 = 439.5 Hz.
    EXPECT_NEAR(Bin * double(Rate) / Size, 8363 * std::pow(2.0, 9 / 12.0) / 32, double(Rate) / Size);
    for (const Frames& Theirs : {RenderXmp(Data), RenderOpenMpt(Data)}) {
        ASSERT_GE(Theirs.size() / 2, 8192 + Size);
        // The other players may differ from our peak by at most one bin.
        EXPECT_LE(std::abs(long(PeakBin(Theirs, 8192, Size)) - long(Bin)), 1);
    }
}

TEST(PlaybackOracle, TitleMusicSoundsLikeLibopenmpt) {
    const Bytes Data = ReadBytes(std::string(PLIMBO_SOURCE_DIR "/assets/music/titlescreen.xm"));
    ASSERT_FALSE(Data.empty());
    const Frames Ours = RenderOurs(Data);
    // Left in the build folder for a person to listen to.
    EXPECT_TRUE(WriteWav16Stereo(std::string(PLIMBO_BINARY_DIR "/titlescreen.wav"), Ours, Rate));
    ExpectSimilar(Ours, RenderOpenMpt(Data), "titlescreen.xm vs libopenmpt");
}

TEST(PlaybackOracle, RealModulesRenderToTheirEndWithLibopenmptsLength) {
    std::vector<std::string> Files = debian_files::PackageFiles("tecnoballz-data", ".mod");
    const std::vector<std::string> Xms = debian_files::PackageFiles("powermanga-data", ".zik");
    Files.insert(Files.end(), Xms.begin(), Xms.end());
    // Both packages together must give at least ten modules, or the test stops.
    ASSERT_GE(Files.size(), 10u) << "tecnoballz-data and powermanga-data must be installed";
    int32_t Compared = 0;
    for (const std::string& File : Files) {
        const Bytes Data = ReadBytes(File);
        TKelvoXM Player(Rate, KelvoXMRenderSongBufferFrames, 1, true, 0, 16, 0);
        ASSERT_TRUE(Player.Module->LoadModule(Data.data(), static_cast<uint32_t>(Data.size()))) << File;
        // The walk gives the song's length; the render is then capped at that many frames and must
        // fill it exactly.
        const TSongWalk Walk = WalkSong(Player);
        const Frames Rendered = RenderSongToEnd(Player, Walk.Frames);
        EXPECT_EQ(static_cast<int64_t>(Rendered.size() / 2), Walk.Frames) << File;
        // At least one sample must be non-zero, so a silent render fails.
        EXPECT_TRUE(std::any_of(Rendered.begin(), Rendered.end(), [](int16_t V) { return V != 0; })) << File;
        if (UsesDeliberateDifferences(*Player.Module)) {
            std::printf("%s: length not compared (pattern break beyond row 9 or speed 0)\n", File.c_str());
            continue;
        }
        openmpt_module* Mpt = OpenMpt(Data);
        ASSERT_NE(Mpt, nullptr) << File;
        const double Theirs = openmpt_module_get_duration_seconds(Mpt);
        openmpt_module_destroy(Mpt);
        const double Ours = double(Walk.Frames) / Rate;
        // Allows one longest tick per row; 500 rows with a longest tick of 882 frames give 500 ×
        // 882 / 44100 = 10 s.
        const double Allowed = double(Walk.Rows) * Walk.LongestTick / Rate;
        std::printf("%s: %.3f s here, %.3f s libopenmpt, %lld rows\n", File.c_str(), Ours, Theirs,
                    static_cast<long long>(Walk.Rows));
        EXPECT_LE(std::abs(Ours - Theirs), Allowed) << File;
        ++Compared;
    }
    // Fails if every module was skipped and so no length was compared.
    EXPECT_GT(Compared, 0);
}
