#pragma once
// Renders a loaded player's song from its start to where it ends, block by block, into a caller's sink, and
// streams WAV files: the shared core of the command-line renderer, the playback oracle tests and the
// benchmarks. Memory stays the same whatever the song's length.
//
// Where a song ends. The renderer drives the player's ticks itself and looks at the song position before
// every tick that starts a row, so it can stop on the first frame of that tick:
// - the song ends when the row step runs past the last order (a jump or break past the order list included),
//   exactly where a player without song loop falls silent;
// - the song repeats when its whole flow state comes back: the row it steps to together with every pattern
//   channel's pattern-loop row, count and running flag (the pattern delay belongs to it too, but every row
//   step clears it, so it is the same at every row's start). Nothing else steers where the song goes next,
//   so from such a row on it plays what it played before, for ever. A pattern loop that runs again over
//   rows already played is no repeat (its count differs), and a loop that never ends is caught on its
//   second round, when its count comes back.
// With Loops N the renderer plays N more passes: at a repeat it goes on and forgets the states seen; at an
// end it lets the player's song loop wrap to the restart position. Negative Loops never stop at a repeat
// (only at an end or MaxFrames), the reading of a player without song loop. A pass that steps to more states
// than TFlowStates records, none twice, stops there (Unbounded); so does any pass that brings one row back in
// many states or plays half a minute, when the song walk from where that pass started (the song's start, the
// restart position or the row the song came back to, in the state the song had there) finds its end or repeat
// more row steps away than the record has room for states, or gives up before either (its bound is the
// record's size in rows).
//
// Positions are order-list indices with their rows, as the sequencer steps them. The song length walk is
// asked nothing but that, so otherwise playback alone decides where the audio stops.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "tracker/KelvoXM.h"
#include "tracker/KelvoXMFlowKey.h"

// Any buffer length works; 1024 frames keep the per-block costs small against the mixing.
constexpr int32_t KelvoXMRenderSongBufferFrames = 1024;

// Largest frame count whose 16-bit data still fits a WAV file's 32-bit sizes.
inline int64_t KelvoXMWavMaxFrames(int32_t Channels) {
    return (int64_t{0xFFFFFFFF} - 36) / (2 * int64_t{Channels});
}

enum class TKelvoXMSongStop : uint8_t {
    Ended,     // the song ran past its last order
    Repeated,  // the song came back to a row already played
    Capped,    // MaxFrames reached first
    Unbounded, // the pass stepped to more flow states than the record holds, none of them twice, or would have
               // before its end or repeat
    Failed,    // the sink refused a block
};

struct TKelvoXMRenderSongOptions {
    int32_t Loops = 0;
    int64_t MaxFrames = INT64_MAX;
    // Steps the ticks without mixing: the frame count that a render with the same options gives, for a
    // fraction of its time. The sink gets each block's frame count with no values (a null pointer), so it
    // can still stop a long walk.
    bool CountOnly = false;
    // A gain for a mono player's mix, 4096 = 1.0; 0 leaves the mix as it is. See KelvoXMStereoLevelMonoGain.
    int32_t MonoGain = 0;
};

// A mono player gives each channel its whole volume, where stereo splits it between the sides (left
// (255 - p) / 256, right p / 256 at panning p). The gain that gives the mono mix the power of one side of
// the stereo mix, for channels that sound unrelated and at their default panning: the root of the mean
// over the channels of (left^2 + right^2) / 2. That is 1/2 for centred channels (mono is then the mean of
// the sides) and 1/sqrt 2 for channels panned hard to either side.
inline int32_t KelvoXMStereoLevelMonoGain(const TKelvoXMModule& M) {
    const int32_t Channels = std::clamp(M.ChannelCount, 0, 256);
    double Sum = 0;
    for (int32_t I = 0; I < Channels; ++I) {
        const double Pan = std::clamp(M.PatternChannels[static_cast<size_t>(I)]->DefaultPanning, 0, 256);
        const double Left = std::max(255.0 - Pan, 0.0) / 256, Right = Pan / 256;
        Sum += (Left * Left + Right * Right) / 2;
    }
    return Channels == 0 ? 2048 : static_cast<int32_t>(std::lround(std::sqrt(Sum / Channels) * 4096));
}

struct TKelvoXMRenderSongResult {
    int64_t Frames = 0;
    TKelvoXMSongStop Stop = TKelvoXMSongStop::Ended;
    int32_t Order = 0; // for Repeated: the position the song came back to
    int32_t Row = 0;
    // The song walks asked to look ahead: none in a pass that neither plays half a minute nor brings one row back
    // in many states, one in any other. A walk may step as many rows as the pass plays, so one a row would make a
    // long pass cost the square of its rows.
    int32_t Walks = 0;
};

namespace kelvoxm_render_song {

// The row a row step lands on, searched as the sequencer searches it from its pending position; false when
// the search runs past the last order.
inline bool FindNextRow(const TKelvoXMModule& M, int32_t& Order, int32_t& Row) {
    const int32_t Limit = std::clamp(M.OrderCount, 0, 256);
    for (;;) {
        if (Order < 0 || Order >= Limit)
            return false;
        if (Row >= 0 && Row < M.Patterns[M.Orders[static_cast<size_t>(Order)]].Rows)
            return true;
        ++Order;
        Row = 0;
    }
}

// The flow states met in the current pass (see tracker/KelvoXMFlowKey.h). The record holds at most MaxStates
// of them (some 12 MiB): a pass that steps to more without repeating one ends there. A real song's pass is far
// shorter. It also counts the states met at each row, in 65536 counters shared by the rows that hash alike, so
// a count may run high but never low. Only loops nested three deep and more, each counting high, bring one row
// back in more than MaxRowStates (two loops of E6F bring it back in 256), and such nests can take far longer
// than the record to come round: six of them in one 8-row pattern at speed 1 play 51,450,128 rows, some 140
// hours at 44,100 Hz. RowFull tells the renderer to look ahead; so does a pass that has played LookAheadSeconds,
// since at ordinary speeds a nest plays minutes before any row comes back that often, and the record lasts hours.
class TFlowStates {
public:
    static constexpr size_t MaxStates = size_t{1} << 18;
    static constexpr uint32_t MaxRowStates = 1024;
    static constexpr int64_t LookAheadSeconds = 30;

    // Records the state of stepping to (Order, Row) with the channels' loop fields as they stand, or with
    // every channel just reset when Fresh; true when the pass met it before.
    bool Visit(const TKelvoXMModule& M, int32_t Order, int32_t Row, bool Fresh) {
        TKelvoXMFlowDigest Digest;
        const int32_t Channels = Fresh ? 0 : std::clamp(M.ChannelCount, 0, 256);
        for (int32_t I = 0; I < Channels; ++I) {
            const TKelvoXMChannel& C = *M.PatternChannels[static_cast<size_t>(I)];
            Digest.Add(I, C.PatternLoopRow, C.PatternLoopCount, C.PatternLoopActive);
        }
        if (!Seen.insert(Digest.Key(Order, Row)).second)
            return true;
        if (CountRows) {
            if (RowStates.empty())
                RowStates.resize(65536);
            const uint64_t Position = uint64_t{static_cast<uint8_t>(Order)} << 32 | static_cast<uint32_t>(Row);
            uint16_t& Count = RowStates[KelvoXMFlowMix(Position) & 0xFFFF];
            Count = static_cast<uint16_t>(std::min<uint32_t>(Count + 1u, MaxRowStates + 1));
            RowFull = Count > MaxRowStates;
        }
        return false;
    }
    // More states than the record holds: the last one visited is past it.
    bool Full() const { return Seen.size() > MaxStates; }
    // States the record can still take.
    size_t Room() const { return MaxStates - std::min(Seen.size(), MaxStates); }
    // The last state visited took some row past MaxRowStates.
    bool RowFull = false;
    // Rows are counted in each pass until its look-ahead.
    bool CountsRows() const { return CountRows; }
    // For the rest of the pass, rows are not counted.
    void StopCountingRows() {
        CountRows = false;
        RowFull = false;
    }
    // A new pass: nothing met yet, rows counted again.
    void ForgetAll() {
        Seen.clear();
        std::fill(RowStates.begin(), RowStates.end(), uint16_t{0});
        RowFull = false;
        CountRows = true;
    }

private:
    std::unordered_set<TKelvoXMFlowKey, TKelvoXMFlowKeyHash> Seen;
    std::vector<uint16_t> RowStates;
    bool CountRows = true;
};

} // namespace kelvoxm_render_song

// Player: created 16-bit, stereo or mono, any buffer length, with a module loaded. Sink(const int16_t*
// Values, int32_t Frames) receives the interleaved values of each block in order and returns false to stop
// (the result is then Failed). Leaves the player's song loop set unless Loops is negative.
template <typename TSink>
TKelvoXMRenderSongResult RenderSong(TKelvoXM& Player, const TKelvoXMRenderSongOptions& Options, TSink&& Sink) {
    using namespace kelvoxm_render_song;
    TKelvoXMRenderSongResult Result;
    Result.Stop = TKelvoXMSongStop::Failed;
    if (Player.Bits != 16 || Player.BufferFrames <= 0)
        return Result;
    const TKelvoXMModule& M = *Player.Module;
    std::vector<int16_t> Block(static_cast<size_t>(Player.BufferFrames) * static_cast<size_t>(Player.Channels));
    TFlowStates Seen;
    int32_t PassesLeft = Options.Loops;
    // The pass being played: its row steps so far, its first included; the frame it started on; and where the
    // song walk starts to look ahead for it (none: from the song's start, as a wrap to order 0 plays it again).
    uint64_t PassSteps = 0;
    int64_t PassFrame = 0;
    std::optional<TKelvoXMSongStart> PassFrom;

    Player.SongLoop = Options.Loops >= 0;
    // Starting the song again does not reset the global volume, so a count leaves it as it found it.
    const int32_t GlobalVolume = M.GlobalVolume;
    Player.Play();
    Result.Stop = TKelvoXMSongStop::Capped;
    bool Done = false;
    while (!Done && Result.Frames < Options.MaxFrames) {
        Player.RenderTarget = Player.MixBuffer.get();
        if (!Options.CountOnly)
            std::memset(Player.RenderTarget, 0, Block.size() * sizeof(int32_t));
        const int64_t Want = std::min<int64_t>(Player.BufferFrames, Options.MaxFrames - Result.Frames);
        int32_t Frame = 0;
        while (Frame < Want) {
            if (Player.TickRemaining <= 0) {
                const int64_t Next = static_cast<int32_t>(static_cast<uint32_t>(M.TickCounter) + 1);
                if (Next >= (int64_t{M.PatternDelay} + 1) * M.Speed) {
                    int32_t Order = M.Order, Row = M.Row;
                    // The sequencer resets the pattern channels when the song loop wraps to order 0.
                    bool Fresh = false;
                    bool NewPass = false;
                    if (!FindNextRow(M, Order, Row)) {
                        const int32_t Limit = std::clamp(M.OrderCount, 0, 256);
                        Order = M.RestartPosition >= 0 && M.RestartPosition < Limit ? M.RestartPosition : 0;
                        Row = 0;
                        Fresh = Order == 0;
                        Seen.ForgetAll();
                        if (PassesLeft-- <= 0 || !FindNextRow(M, Order, Row)) {
                            Result.Stop = TKelvoXMSongStop::Ended;
                            Done = true;
                            break;
                        }
                        NewPass = true;
                    }
                    if (Options.Loops >= 0 && Seen.Visit(M, Order, Row, Fresh)) {
                        Result.Order = Order;
                        Result.Row = Row;
                        if (PassesLeft-- <= 0) {
                            Result.Stop = TKelvoXMSongStop::Repeated;
                            Done = true;
                            break;
                        }
                        Seen.ForgetAll();
                        Seen.Visit(M, Order, Row, Fresh);
                        NewPass = true;
                    }
                    if (NewPass) {
                        PassSteps = 0;
                        PassFrame = Result.Frames + Frame;
                        PassFrom.reset();
                        if (!Fresh)
                            PassFrom = Player.SongStartHere(Order, Row);
                    }
                    ++PassSteps;
                    if (Options.Loops >= 0 && Seen.CountsRows() &&
                        (Seen.RowFull || Result.Frames + Frame - PassFrame >=
                                             TFlowStates::LookAheadSeconds * int64_t{Player.SampleRate})) {
                        // The song walk knows where this pass ends or repeats, in row steps from its start, when it
                        // walks from there. Every step before that one brings a state the record has not met, so
                        // when they are more than it has room for, or the walk gave up first, the pass ends now
                        // rather than when the record is full; else it goes on, and where the two disagree the
                        // record decides. The walk is asked once a pass.
                        if (PassFrom)
                            Player.SongLengthFrom(Player.SampleRate, *PassFrom);
                        else
                            Player.SongLength(Player.SampleRate);
                        ++Result.Walks;
                        const uint64_t Away = Player.SongLengthRows - std::min(Player.SongLengthRows, PassSteps);
                        if (Player.SongLengthKind == slkBound || (Away > 0 && Away - 1 > Seen.Room())) {
                            Result.Stop = TKelvoXMSongStop::Unbounded;
                            Done = true;
                            break;
                        }
                        Seen.StopCountingRows();
                    }
                    if (Options.Loops >= 0 && Seen.Full()) {
                        Result.Stop = TKelvoXMSongStop::Unbounded;
                        Done = true;
                        break;
                    }
                }
                Player.Tick();
                if (M.SongEnded) {
                    // Nothing playable where the song loop wrapped to.
                    Result.Stop = TKelvoXMSongStop::Ended;
                    Done = true;
                    break;
                }
            }
            const int32_t Run = static_cast<int32_t>(std::min<int64_t>(Player.TickRemaining, Want - Frame));
            if (Options.CountOnly) {
                Player.TickRemaining -= Run;
                Frame += Run;
                continue;
            }
            const int32_t Mixed = Player.MixBlock(Frame, Run);
            if (Mixed <= 0)
                break;
            Frame += Mixed;
        }
        if (Options.CountOnly) {
            Result.Frames += Frame;
            if (Frame > 0 && !Sink(static_cast<const int16_t*>(nullptr), Frame)) {
                Result.Stop = TKelvoXMSongStop::Failed;
                break;
            }
        } else if (Frame > 0) {
            if (Options.MonoGain != 0 && Player.Channels == 1)
                for (int32_t I = 0; I < Frame; ++I)
                    Player.RenderTarget[I] = static_cast<int32_t>(std::clamp<int64_t>(
                        (int64_t{Player.RenderTarget[I]} * Options.MonoGain) >> 12, INT32_MIN, INT32_MAX));
            Player.ConvertOutput(Block.data());
            if (!Sink(static_cast<const int16_t*>(Block.data()), Frame)) {
                Result.Stop = TKelvoXMSongStop::Failed;
                return Result;
            }
            Result.Frames += Frame;
        }
    }
    if (Options.CountOnly)
        Player.Module->GlobalVolume = GlobalVolume;
    return Result;
}

// Renders the song until it ends, without stopping where it repeats (a song that jumps back plays on to
// MaxFrames), into one vector of interleaved values: for tests that compare whole songs.
inline std::vector<int16_t> RenderSongToEnd(TKelvoXM& Player, int64_t MaxFrames) {
    std::vector<int16_t> Samples;
    const int32_t Channels = Player.Channels;
    TKelvoXMRenderSongOptions Options;
    Options.Loops = -1;
    Options.MaxFrames = MaxFrames;
    RenderSong(Player, Options, [&Samples, Channels](const int16_t* Values, int32_t Frames) {
        Samples.insert(Samples.end(), Values, Values + static_cast<ptrdiff_t>(Frames) * Channels);
        return true;
    });
    return Samples;
}

// Writes 16-bit PCM WAV data to a stream as it comes. The header goes first; Finish patches its sizes on a
// stream that can seek. A stream that cannot seek (a pipe) gets the frame count announced at Start and must
// then receive exactly that many frames.
class TKelvoXMWavStream {
public:
    bool Start(std::FILE* Out, uint32_t Rate, int32_t Channels, int64_t AnnouncedFrames = 0) {
        Stream = Out;
        ChannelCount = Channels;
        Frames = 0;
        // The header is patched where it was written, which need not be the start of the stream.
        Origin = std::ftell(Out);
        uint8_t Header[44];
        FillHeader(Header, Rate, AnnouncedFrames);
        return Put(Header, sizeof Header);
    }
    // Values: interleaved, Frames x Channels of them.
    bool Write(const int16_t* Values, int32_t FrameCount) {
        const size_t Count = static_cast<size_t>(FrameCount) * static_cast<size_t>(ChannelCount);
        uint8_t Bytes[4096];
        for (size_t Done = 0; Done < Count;) {
            const size_t Take = std::min(Count - Done, sizeof Bytes / 2);
            for (size_t I = 0; I < Take; ++I) {
                const uint16_t V = static_cast<uint16_t>(Values[Done + I]);
                Bytes[2 * I] = static_cast<uint8_t>(V);
                Bytes[2 * I + 1] = static_cast<uint8_t>(V >> 8);
            }
            if (!Put(Bytes, 2 * Take))
                return false;
            Done += Take;
        }
        Frames += FrameCount;
        return true;
    }
    // Writes FrameCount frames of silence.
    bool WriteSilence(int64_t FrameCount) {
        static const int16_t Zero[2048] = {};
        const int64_t PerWrite = 2048 / ChannelCount;
        for (int64_t Left = FrameCount; Left > 0; Left -= PerWrite)
            if (!Write(Zero, static_cast<int32_t>(std::min(Left, PerWrite))))
                return false;
        return true;
    }
    // Patches the sizes (when Seekable) and flushes; the caller closes the stream.
    bool Finish(bool Seekable, uint32_t Rate) {
        if (Seekable) {
            uint8_t Header[44];
            FillHeader(Header, Rate, Frames);
            if (std::fflush(Stream) != 0 || Origin < 0 || std::fseek(Stream, Origin, SEEK_SET) != 0 ||
                !Put(Header, sizeof Header))
                return false;
        }
        return std::fflush(Stream) == 0;
    }
    int64_t Written() const { return Frames; }

private:
    void FillHeader(uint8_t* H, uint32_t Rate, int64_t FrameCount) const {
        const uint32_t Align = static_cast<uint32_t>(2 * ChannelCount);
        const uint32_t DataBytes = static_cast<uint32_t>(
            std::clamp<int64_t>(FrameCount, 0, KelvoXMWavMaxFrames(ChannelCount)) * static_cast<int64_t>(Align));
        auto Set = [H](int32_t At, uint32_t Value, int32_t Bytes) {
            for (int32_t I = 0; I < Bytes; ++I)
                H[At + I] = static_cast<uint8_t>(Value >> (8 * I));
        };
        std::memcpy(H, "RIFF", 4);
        Set(4, 36 + DataBytes, 4);
        std::memcpy(H + 8, "WAVEfmt ", 8);
        Set(16, 16, 4);
        Set(20, 1, 2); // PCM
        Set(22, static_cast<uint32_t>(ChannelCount), 2);
        Set(24, Rate, 4);
        Set(28, Rate * Align, 4);
        Set(32, Align, 2);
        Set(34, 16, 2);
        std::memcpy(H + 36, "data", 4);
        Set(40, DataBytes, 4);
    }
    bool Put(const void* Bytes, size_t Count) { return std::fwrite(Bytes, 1, Count, Stream) == Count; }

    std::FILE* Stream = nullptr;
    long Origin = 0;
    int32_t ChannelCount = 2;
    int64_t Frames = 0;
};

// Writes interleaved 16-bit stereo frames as a PCM WAV file; false when the file cannot be written.
inline bool WriteWav16Stereo(const std::string& Path, const std::vector<int16_t>& Samples, uint32_t Rate) {
    std::FILE* Stream = std::fopen(Path.c_str(), "wb");
    if (!Stream)
        return false;
    TKelvoXMWavStream Wav;
    const int32_t Frames = static_cast<int32_t>(std::min<size_t>(Samples.size() / 2, INT32_MAX));
    const bool Written = Wav.Start(Stream, Rate, 2) && Wav.Write(Samples.data(), Frames) && Wav.Finish(true, Rate);
    return std::fclose(Stream) == 0 && Written;
}
