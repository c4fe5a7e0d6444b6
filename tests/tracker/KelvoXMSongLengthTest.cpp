// The song-length walk and seeking on hand-built songs: speed and tempo, jumps that loop the song, pattern
// loops and breaks, the seek's new song position, and agreement with what playback renders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/TestCases.h"
#include "tools/KelvoXMRenderSong.h"
#include "tracker/KelvoXM.h"
#include "tracker/KelvoXMStream.h"

namespace {

// Orders 0..Orders-1 playing patterns 0..Orders-1 of Rows empty rows each, speed 6, tempo 125, looping on.
struct TScanSong {
    std::unique_ptr<TKelvoXM> Player;
    TKelvoXMModule& M;

    explicit TScanSong(int32_t Orders = 1, int32_t Rows = 64)
        : Player(std::make_unique<TKelvoXM>(44100, KelvoXMRenderSongBufferFrames, 1, true, 0, 16, 0)),
          M(*Player->Module) {
        M.ChannelCount = 2;
        for (int32_t P = 0; P < Orders; ++P) {
            M.Patterns[P].Resize(Rows, 2);
            M.Orders[P] = static_cast<uint8_t>(P);
        }
        M.OrderCount = Orders;
        M.InitialSpeed = 6;
        M.InitialTempo = 125;
        M.Loaded = true;
    }
    void Set(int32_t Pattern, int32_t Row, int32_t Channel, int32_t Effect, int32_t Parameter) {
        M.Patterns[Pattern].SetNote(Row, Channel, {0, 0, 0, Effect, Parameter});
    }
    int64_t Ms() { return Player->SongLength(1000); }
};

constexpr int64_t RowMs = 6 * 20; // a row at speed 6, tempo 125

// Seeks, then plays the tick the seek found: its order, row and tick. The row is the one before the row the
// song steps to next, so the row played must not jump.
struct TAt {
    int32_t Order, Row, Tick;
    bool operator==(const TAt&) const = default;
};

std::ostream& operator<<(std::ostream& Out, const TAt& At) {
    return Out << "order " << At.Order << " row " << At.Row << " tick " << At.Tick;
}

TAt SeekAndPlay(TKelvoXM& Player, int64_t Units, int64_t Target, int64_t Time) {
    EXPECT_EQ(Player.SongLength(Units, Target), Time) << "seek to " << Target;
    Player.Tick();
    const TKelvoXMModule& M = *Player.Module;
    return {M.Order, M.Row - 1, M.TickCounter};
}

} // namespace

namespace {

// What the sequencer shows after a tick, for comparing a seek with continuous playback.
struct TSongPosition {
    int32_t Order, Row, CurrentPattern, TickCounter, PatternDelay, Speed, Tempo, GlobalVolume;
    std::vector<int32_t> Loops; // each channel's loop row, count, whether it runs, and global-volume slide
    bool operator==(const TSongPosition&) const = default;
};

TSongPosition PositionOf(const TKelvoXMModule& M) {
    TSongPosition P{M.Order,        M.Row, M.CurrentPattern, M.TickCounter, M.PatternDelay, M.Speed, M.Tempo,
                    M.GlobalVolume, {}};
    for (int32_t I = 0; I < M.ChannelCount; ++I) {
        const TKelvoXMChannel& C = *M.PatternChannels[I];
        P.Loops.insert(P.Loops.end(),
                       {C.PatternLoopRow, C.PatternLoopCount, C.PatternLoopActive ? 1 : 0, C.GlobalVolumeSlideStep});
    }
    return P;
}

std::ostream& operator<<(std::ostream& Out, const TSongPosition& P) {
    Out << "order " << P.Order << " row " << P.Row << " pattern " << P.CurrentPattern << " tick " << P.TickCounter
        << " delay " << P.PatternDelay << " speed " << P.Speed << " tempo " << P.Tempo << " global volume "
        << P.GlobalVolume << " loops";
    for (const int32_t L : P.Loops)
        Out << ' ' << L;
    return Out;
}

// Continuous playback from Play: where each tick starts (frames) and the sequencer after it, up to the tick at
// which the song runs past its end (Ended) or MaxTicks.
struct TPlayback {
    std::vector<int64_t> Starts;
    std::vector<TSongPosition> After;
    bool Ended = false;
    int64_t EndFrame = 0;
};

TPlayback PlayTicks(TKelvoXM& Player, size_t MaxTicks) {
    TPlayback P;
    Player.Play();
    int64_t Frame = 0;
    while (P.Starts.size() < MaxTicks) {
        Player.Tick();
        if (Player.Module->SongEnded) {
            P.Ended = true;
            break;
        }
        P.Starts.push_back(Frame);
        P.After.push_back(PositionOf(*Player.Module));
        Frame += Player.TickLength;
    }
    P.EndFrame = Frame;
    return P;
}

// After a seek to Target frames, the ticks that follow are those of continuous playback from the first tick
// starting at or after the target.
void ExpectSeekContinuesPlayback(TKelvoXM& Player, const TPlayback& Played, int64_t Target, int32_t Ticks) {
    const auto First = std::lower_bound(Played.Starts.begin(), Played.Starts.end(), Target);
    ASSERT_NE(First, Played.Starts.end());
    EXPECT_EQ(Player.SongLength(Player.SampleRate, Target), *First) << "seek to " << Target;
    for (size_t I = static_cast<size_t>(First - Played.Starts.begin()); I < Played.After.size() && Ticks-- > 0; ++I) {
        Player.Tick();
        ASSERT_EQ(PositionOf(*Player.Module), Played.After[I]) << "seek to " << Target << ", tick " << I;
    }
}

// The song walked one tick at a time as playback steps it, with nothing added in runs: the walk's reference.
// It ends where a row step runs past the last order (with song loop: where it wraps to the restart position)
// and where a row step comes back to an order, row and loop state (every channel's loop row and count) that
// the song has stepped to before. From Play, or From a row step in the state it names.
struct TReferenceWalk {
    std::vector<int64_t> Starts;        // frames
    std::vector<int32_t> GlobalVolumes; // after each tick
    int64_t Frames = 0;
    bool PastEnd = false;
    bool Repeats = false;
    uint64_t Rows = 0; // row steps, the one that ends or repeats included
};

int32_t ReferenceTickFrames(int32_t Tempo) {
    return static_cast<int32_t>(std::max<int64_t>(1, int64_t{44100} * 640 / ((Tempo != 0 ? Tempo : 125) * 256)));
}

TReferenceWalk ReferenceWalk(const TKelvoXMModule& M, bool SongLoop, const TKelvoXMSongStart* From = nullptr) {
    TReferenceWalk W;
    const int32_t Limit = std::clamp(M.OrderCount, 0, 256);
    const int32_t Width = std::clamp(M.ChannelCount, 0, 256);
    int32_t Speed = M.InitialSpeed, Tempo = M.InitialTempo != 0 ? M.InitialTempo : 125;
    int32_t Tick = Speed, Delay = 0, Order = 0, Row = 0, NextOrder = 0, NextRow = 0;
    int32_t LoopRow[256] = {}, LoopCount[256] = {}, Slide[256] = {}, GlobalVolume = 64;
    if (From) {
        Speed = From->Speed;
        Tempo = From->Tempo != 0 ? From->Tempo : 125;
        Tick = Speed;
        NextOrder = From->Order;
        NextRow = From->Row;
        for (int32_t C = 0; C < 256; ++C) {
            LoopRow[C] = From->LoopRows[static_cast<size_t>(C)];
            LoopCount[C] = From->LoopCounts[static_cast<size_t>(C)];
        }
    }
    std::set<std::vector<int32_t>> States;
    for (;;) {
        if (++Tick >= (Delay + 1) * Speed) {
            Tick = 0;
            Delay = 0;
            ++W.Rows;
            int32_t O = NextOrder, R = NextRow;
            for (;;) {
                if (O >= Limit) {
                    W.PastEnd = !SongLoop;
                    return W;
                }
                if (R < M.Patterns[M.Orders[O]].Rows)
                    break;
                ++O;
                R = 0;
            }
            Order = O;
            Row = R;
            std::vector<int32_t> State{Order, Row};
            State.insert(State.end(), LoopRow, LoopRow + Width);
            State.insert(State.end(), LoopCount, LoopCount + Width);
            if (!States.insert(State).second) {
                W.Repeats = true;
                return W;
            }
            bool Pending = false;
            int32_t JumpOrder = 0, JumpRow = 0;
            const TKelvoXMPattern& Pattern = M.Patterns[M.Orders[Order]];
            for (int32_t C = 0; C < Width; ++C) {
                const TKelvoXMPatternNote Cell = Pattern.GetNote(Row, C);
                const int32_t P = Cell.EffectParameter, X = P >> 4, Y = P & 15;
                if (Cell.Effect == 11) {
                    JumpOrder = P;
                    JumpRow = Pending ? JumpRow : 0;
                    Pending = true;
                } else if (Cell.Effect == 13) {
                    JumpOrder = Pending ? JumpOrder : Order + 1;
                    JumpRow = P;
                    Pending = true;
                } else if (Cell.Effect == 15) {
                    (P < 32 ? Speed : Tempo) = P;
                } else if (Cell.Effect == 14 && X == 6 && Y == 0) {
                    if (LoopCount[C] == 0)
                        LoopRow[C] = Row;
                } else if (Cell.Effect == 14 && X == 6) {
                    LoopCount[C] = LoopCount[C] != 0 ? LoopCount[C] - 1 : Y;
                    if (LoopCount[C] != 0) {
                        JumpOrder = Order;
                        JumpRow = LoopRow[C];
                        Pending = true;
                    }
                } else if (Cell.Effect == 14 && X == 14) {
                    Delay = Y;
                } else if (Cell.Effect == 16) {
                    GlobalVolume = std::min(P, 64);
                } else if (Cell.Effect == 17 && P != 0) {
                    Slide[C] = X - Y;
                }
            }
            NextOrder = Pending ? JumpOrder : Order;
            NextRow = Pending ? JumpRow : Row + 1;
        } else {
            for (int32_t C = 0; C < Width; ++C)
                if (M.Patterns[M.Orders[Order]].GetNote(Row, C).Effect == 17)
                    GlobalVolume = std::clamp(GlobalVolume + Slide[C], 0, 64);
        }
        W.Starts.push_back(W.Frames);
        W.GlobalVolumes.push_back(GlobalVolume);
        W.Frames += ReferenceTickFrames(Tempo);
    }
}

// A small song drawn from Random, of one of three kinds. Short: up to 5 orders of 4 patterns of 1..8 rows and
// 2..4 channels (the song has 3), thick with jumps and breaks. Long: up to 16 orders that repeat 3 patterns of
// up to 24 rows, rarely jumping, so that orders and pattern loops repeat from the states the walk's runs keep.
// Both hold speeds, tempos, pattern loops, delays, global volumes and their slides. Flow: see MakeFlowSong.
void MakeFlowSong(TKelvoXMModule& M, std::mt19937& Random);

void MakeRandomSong(TKelvoXMModule& M, std::mt19937& Random, int32_t Kind) {
    if (Kind == 2)
        return MakeFlowSong(M, Random);
    const bool Long = Kind == 1;
    const auto Draw = [&Random](int32_t Low, int32_t High) {
        return std::uniform_int_distribution<int32_t>(Low, High)(Random);
    };
    M.Clear();
    M.ChannelCount = 3;
    M.OrderCount = Long ? Draw(4, 16) : Draw(1, 5);
    M.RestartPosition = Draw(0, 5);
    M.InitialSpeed = static_cast<uint8_t>(Draw(0, 4) == 0 ? Draw(0, 2) : Draw(1, 6));
    const uint8_t Tempos[] = {125, 135, 150, 32, 255, 99};
    M.InitialTempo = Tempos[Draw(0, 5)];
    const int32_t Patterns = Long ? 3 : 4;
    for (int32_t O = 0; O < M.OrderCount; ++O)
        M.Orders[O] = static_cast<uint8_t>(Draw(0, Patterns - 1));
    for (int32_t P = 0; P < Patterns; ++P) {
        const int32_t Rows = Long ? Draw(4, 24) : Draw(1, 8);
        M.Patterns[P].Resize(Rows, static_cast<uint8_t>(Draw(2, 4)));
        for (int32_t R = 0; R < Rows; ++R)
            for (int32_t C = 0; C < M.Patterns[P].Channels; ++C) {
                TKelvoXMPatternNote Cell{};
                const int32_t Kind = Draw(0, Long ? 40 : 15);
                switch (Long && Kind < 2 ? Draw(0, 60) : Kind) {
                case 0:
                    Cell = {0, 0, 0, 11, Draw(0, 5)};
                    break;
                case 1:
                    Cell = {0, 0, 0, 13, Draw(0, 9)};
                    break;
                case 2:
                    Cell = {0, 0, 0, 15, Draw(0, 5)};
                    break;
                case 3:
                    Cell = {0, 0, 0, 15, Tempos[Draw(0, 5)]};
                    break;
                case 4:
                case 5:
                    Cell = {0, 0, 0, 14, 0x60};
                    break;
                case 6:
                case 7:
                case 8:
                    Cell = {0, 0, 0, 14, 0x60 + Draw(1, 3)};
                    break;
                case 9:
                    Cell = {0, 0, 0, 14, 0xE0 + Draw(1, 2)};
                    break;
                case 10:
                    Cell = {0, 0, 0, 16, Draw(0, 64)};
                    break;
                case 11:
                    Cell = {0, 0, 0, 17, Draw(0, 1) * 16 * Draw(0, 15) + Draw(0, 1) * Draw(0, 15)};
                    break;
                default:
                    break;
                }
                M.Patterns[P].SetNote(R, C, Cell);
            }
    }
    M.Loaded = true;
}

// Songs whose flow comes back to orders and rows in new ways: breaks into the middle of patterns, jumps back
// to earlier orders, loops left by a jump or break on their own row (so loop counts carry into other orders),
// pattern delays, and restart positions past order 0; most of them end, some after many rows.
void MakeFlowSong(TKelvoXMModule& M, std::mt19937& Random) {
    const auto Draw = [&Random](int32_t Low, int32_t High) {
        return std::uniform_int_distribution<int32_t>(Low, High)(Random);
    };
    M.Clear();
    M.ChannelCount = 3;
    M.OrderCount = Draw(2, 6);
    M.RestartPosition = Draw(0, 3) == 0 ? 0 : Draw(1, M.OrderCount);
    M.InitialSpeed = static_cast<uint8_t>(Draw(1, 3));
    M.InitialTempo = 125;
    for (int32_t O = 0; O < M.OrderCount; ++O)
        M.Orders[O] = static_cast<uint8_t>(Draw(0, 3));
    for (int32_t P = 0; P < 4; ++P) {
        const int32_t Rows = Draw(2, 8);
        M.Patterns[P].Resize(Rows, 3);
        for (int32_t R = 0; R < Rows; ++R)
            for (int32_t C = 0; C < 3; ++C) {
                TKelvoXMPatternNote Cell{};
                switch (Draw(0, 24)) {
                case 0:
                case 1:
                    Cell = {0, 0, 0, 13, Draw(1, 7)}; // into the middle of the next pattern
                    break;
                case 2:
                    Cell = {0, 0, 0, 11, Draw(0, M.OrderCount)}; // back, or past the end
                    break;
                case 3:
                case 4:
                    Cell = {0, 0, 0, 14, 0x60};
                    break;
                case 5:
                case 6:
                case 7:
                    Cell = {0, 0, 0, 14, 0x60 + Draw(1, 3)};
                    break;
                case 8:
                    Cell = {0, 0, 0, 14, 0xE0 + Draw(1, 2)};
                    break;
                case 9:
                    Cell = {0, 0, 0, 15, Draw(1, 3)};
                    break;
                case 10:
                    Cell = {0, 0, 0, 17, Draw(0, 1) != 0 ? 0x01 : 0x10};
                    break;
                default:
                    break;
                }
                M.Patterns[P].SetNote(R, C, Cell);
            }
        // A loop left on its own row: channel 0 counts, channel 2 breaks or jumps away.
        if (Draw(0, 1) == 0) {
            const int32_t R = Draw(0, Rows - 1);
            M.Patterns[P].SetNote(R, 0, {0, 0, 0, 14, 0x60 + Draw(1, 3)});
            M.Patterns[P].SetNote(R, 2,
                                  Draw(0, 1) != 0 ? TKelvoXMPatternNote{0, 0, 0, 13, Draw(0, 7)}
                                                  : TKelvoXMPatternNote{0, 0, 0, 11, Draw(0, M.OrderCount - 1)});
        }
    }
    M.Loaded = true;
}

} // namespace

TEST(KelvoXMSongLength, SpeedTempoAndUnits) {
    struct TCase {
        const char* Name;
        int32_t Row, Effect, Parameter;
        int64_t Ms;
    } Cases[] = {
        {"plain", 0, 0, 0, 64 * RowMs},
        {"F7D keeps the 20 ms tick", 0, 15, 0x7D, 64 * RowMs},
        {"F03 from row 32", 32, 15, 3, 32 * RowMs + 32 * 3 * 20},
        {"F40 makes ticks of 1722 whole frames", 0, 15, 0x40, 64 * 6 * 1722 * 1000 / 44100},
        {"EE1 plays row 10 twice", 10, 14, 0xE1, 65 * RowMs},
    };
    for (const TCase& C : Cases) {
        TScanSong Song;
        if (C.Effect)
            Song.Set(0, C.Row, 1, C.Effect, C.Parameter);
        EXPECT_EQ(Song.Ms(), C.Ms) << C.Name;
    }

    TScanSong Song;
    EXPECT_EQ(Song.Player->SongLength(44100), 64 * 6 * 882);
    // Units whose (60 x units) << 32 no longer fits 64 bits.
    EXPECT_EQ(Song.Player->SongLength(1000000000), 7680000000);
    EXPECT_EQ(Song.Player->SongLength(int64_t{1} << 40), 8444249301319);
    EXPECT_EQ(Song.Player->SongLength(0), 0);
}

TEST(KelvoXMSongLength, JumpsLoopsAndBreaks) {
    // B00 on the last row of order 3: orders 0..3, and the song comes back to order 0, played from the start.
    TScanSong Loop(4);
    Loop.Set(3, 63, 0, 11, 0);
    EXPECT_EQ(Loop.Ms(), 4 * 64 * RowMs);
    Loop.Player->SongLoop = false;
    EXPECT_EQ(Loop.Ms(), 4 * 64 * RowMs);
    // B00 at row 10 of the only order: back to a row it played.
    TScanSong Self;
    Self.Set(0, 10, 1, 11, 0);
    EXPECT_EQ(Self.Ms(), 11 * RowMs);
    // A jump past the last order on row 10 ends the song once that row has played.
    TScanSong Past(2);
    Past.Set(1, 10, 0, 11, 7);
    EXPECT_EQ(Past.Ms(), (64 + 11) * RowMs);

    // E60 on row 8, E61 on row 15: rows 8..15 once more.
    TScanSong PatternLoop;
    PatternLoop.Set(0, 8, 0, 14, 0x60);
    PatternLoop.Set(0, 15, 0, 14, 0x61);
    EXPECT_EQ(PatternLoop.Ms(), 72 * RowMs);

    // D50 on row 10 of order 0 breaks to row 80 of order 1's 64-row pattern: playback goes on at row 0
    // of order 2.
    TScanSong Break(3);
    Break.Set(0, 10, 1, 13, 80);
    EXPECT_EQ(Break.Ms(), (11 + 64) * RowMs);
    // B02 with D05: order 2 from row 5.
    TScanSong JumpBreak(3);
    JumpBreak.Set(0, 0, 0, 11, 2);
    JumpBreak.Set(0, 0, 1, 13, 5);
    EXPECT_EQ(JumpBreak.Ms(), (1 + 59) * RowMs);

    // More rows than a pattern may hold: no cells, but its rows play empty.
    TScanSong Long(1, 300);
    EXPECT_TRUE(Long.M.Patterns[0].Notes.empty());
    EXPECT_EQ(Long.Ms(), 300 * RowMs);
}

TEST(KelvoXMSongLength, WalkLeavesTheSongAloneAndSeekMovesIt) {
    TScanSong Song(2);
    Song.M.Order = 1;
    Song.M.Row = 7;
    Song.M.TickCounter = 3;
    EXPECT_EQ(Song.Ms(), 2 * 64 * RowMs);
    EXPECT_EQ(Song.M.Order, 1);
    EXPECT_EQ(Song.M.Row, 7);
    EXPECT_EQ(Song.M.TickCounter, 3);
    EXPECT_FALSE(Song.M.SongEnded);

    // A seek plays on from the first tick starting at or after the target, not from the row before it.
    struct TCase {
        int64_t Target;
        TAt At;
    } Cases[] = {
        {0, {0, 0, 0}}, {32 * RowMs, {0, 32, 0}}, {64 * RowMs + 100, {1, 0, 5}}, {64 * RowMs + 101, {1, 1, 0}}};
    for (const TCase& C : Cases)
        EXPECT_EQ(SeekAndPlay(*Song.Player, 1000, C.Target, (C.Target + 19) / 20 * 20), C.At) << C.Target;

    // Past the end of a song that loops from order 0: the song starts again and the time is 0.
    EXPECT_EQ(SeekAndPlay(*Song.Player, 1000, 1000000, 0), (TAt{0, 0, 0}));
    // Without loop the walk stops past the last order and the song stays ended when it plays on.
    Song.Player->SongLoop = false;
    EXPECT_EQ(Song.Player->SongLength(1000, 1000000), 2 * 64 * RowMs);
    EXPECT_TRUE(Song.M.SongEnded);
    EXPECT_EQ(Song.M.Order, 1) << "past the last row of the last order, inside the order table";
    EXPECT_EQ(Song.M.Row, 64);
    Song.Player->Tick();
    EXPECT_TRUE(Song.M.SongEnded);
}

TEST(KelvoXMSongLength, AgreesWithTheRenderedLength) {
    std::vector<std::unique_ptr<TScanSong>> Songs;
    Songs.push_back(std::make_unique<TScanSong>(2));
    Songs.back()->Set(0, 5, 0, 15, 0x50);
    Songs.back()->Set(1, 9, 1, 15, 2);
    Songs.push_back(std::make_unique<TScanSong>(3));
    Songs.back()->Set(0, 10, 1, 13, 80);
    Songs.back()->Set(2, 3, 0, 14, 0xE3);
    Songs.push_back(std::make_unique<TScanSong>(1, 300));
    Songs.push_back(std::make_unique<TScanSong>(2, 16));
    Songs.back()->Set(1, 2, 0, 14, 0x60);
    Songs.back()->Set(1, 6, 0, 14, 0x62);
    for (size_t I = 0; I < Songs.size(); ++I) {
        TKelvoXM& Player = *Songs[I]->Player;
        const int64_t Scanned = Player.SongLength(44100);
        const int64_t Ticks = Player.SongLength(1000) / 2; // never below 2 ms a tick here
        const int64_t Rendered = static_cast<int64_t>(RenderSongToEnd(Player, 44100 * 600).size() / 2);
        EXPECT_LE(std::abs(Scanned - Rendered), Ticks) << "song " << I;
    }
}

// Every pattern shape plays its rows, and the walk, seeking and playback agree on it: an empty pattern that
// the writer saves with no packed bytes, a pattern of no rows (passed over), and one whose packed bytes reach
// only its first rows.
TEST(KelvoXMSongLength, EveryPatternShapeAgreesWithPlayback) {
    // Orders 0..2; pattern 1 is empty, saved and loaded back.
    TScanSong Saved(3);
    Saved.Set(0, 0, 0, 15, 6);
    Saved.Set(2, 0, 0, 15, 6);
    TKelvoXMStream Out;
    ASSERT_TRUE(Saved.M.SaveToStream(Out, 100));
    std::vector<uint8_t> Bytes(static_cast<size_t>(Out.Size()));
    Out.SetPosition(0);
    Out.Read(Bytes.data(), static_cast<int32_t>(Bytes.size()));

    struct TShape {
        const char* Name;
        std::function<void(TKelvoXM&)> Make;
        int64_t Ms;
        int32_t SeekOrder; // order of the row at 70 rows in
    };
    const TShape Shapes[] = {
        {"an empty middle pattern saved and loaded",
         [&](TKelvoXM& P) { ASSERT_TRUE(P.Module->LoadModule(Bytes.data(), static_cast<uint32_t>(Bytes.size()))); },
         3 * 64 * RowMs, 1},
        {"a middle pattern of no rows is passed over",
         [](TKelvoXM& P) {
             TKelvoXMModule& M = *P.Module;
             for (int32_t O = 0; O < 3; ++O) {
                 M.Patterns[O].Resize(O == 1 ? 0 : 64, 2);
                 M.Orders[O] = static_cast<uint8_t>(O);
             }
             M.ChannelCount = 2;
             M.OrderCount = 3;
             M.Loaded = true;
         },
         2 * 64 * RowMs, 2},
        {"a 64-row pattern whose packed bytes fill one row",
         [](TKelvoXM& P) {
             std::vector<uint8_t> B(336, 0);
             std::memcpy(B.data(), "Extended Module: ", 17);
             const uint8_t Header[] = {4, 1, 20, 1, 0, 0, 2, 0, 0, 0, 2, 0, 1, 0, 0, 0, 0, 0, 6, 0, 125, 0};
             std::memcpy(B.data() + 58, Header, sizeof Header);
             B[80] = B[81] = 0;
             const uint8_t Pattern[] = {9, 0, 0, 0, 0, 64, 0, 2, 0, 0x80, 0x80};
             B.insert(B.end(), Pattern, Pattern + sizeof Pattern);
             ASSERT_TRUE(P.Module->LoadModule(B.data(), static_cast<uint32_t>(B.size())));
             ASSERT_EQ(P.Module->OrderCount, 2);
         },
         2 * 64 * RowMs, 1},
    };
    for (const TShape& Shape : Shapes) {
        SCOPED_TRACE(Shape.Name);
        TKelvoXM Player(44100, KelvoXMRenderSongBufferFrames, 1, true, 0, 16, 0);
        Shape.Make(Player);
        EXPECT_EQ(Player.SongLength(1000), Shape.Ms);
        EXPECT_EQ(Player.SongLength(44100), Shape.Ms / RowMs * 6 * 882);
        EXPECT_EQ(Player.SongLength(1000, 70 * RowMs), 70 * RowMs);
        EXPECT_EQ(Player.Module->Order, Shape.SeekOrder);
        EXPECT_EQ(Player.Module->Row, 6);
        EXPECT_EQ(static_cast<int64_t>(RenderSongToEnd(Player, 44100 * 60).size() / 2), Shape.Ms / RowMs * 6 * 882);
    }
}

// A hostile song: 256 orders of a pattern of 65535 rows without cells, at speed 255 and tempo 32 (a tick of
// 78.125 ms). The walk adds each run of empty rows in one step with the same sum and the same seek stops as
// tick by tick; walked one tick at a time it took minutes.
TEST(KelvoXMSongLength, EmptyRowsCostNothingPerRow) {
    std::vector<uint8_t> B(336, 0);
    std::memcpy(B.data(), "Extended Module: ", 17);
    const uint8_t Header[] = {4, 1, 20, 1, 0, 0, 0, 1, 0, 0, 2, 0, 1, 0, 0, 0, 0, 0, 255, 0, 32, 0};
    std::memcpy(B.data() + 58, Header, sizeof Header);
    const uint8_t Pattern[] = {9, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0};
    B.insert(B.end(), Pattern, Pattern + sizeof Pattern);
    TKelvoXM Player(44100, 1024, 1, true, 0, 16, 0);
    ASSERT_TRUE(Player.Module->LoadModule(B.data(), static_cast<uint32_t>(B.size())));
    ASSERT_EQ(Player.Module->OrderCount, 256);
    // A tick at tempo 32 lasts 3445 whole frames (3445.3 exactly).
    constexpr int64_t Ticks = int64_t{256} * 65535 * 255;
    EXPECT_EQ(Player.SongLength(44100), Ticks * 3445);
    EXPECT_NEAR(static_cast<double>(Player.SongLength(1000)), static_cast<double>(Ticks * 3445 * 1000 / 44100), 1.0);
    constexpr int64_t Late = int64_t{3} * 65535 * 255 + 60000 * 255 + 7;
    struct TSeek {
        int64_t Target, Whole;
        TAt At;
    } Seeks[] = {
        {1280 * 3445, 1280 * 3445, {0, 5, 5}},
        {Late * 3445 - 3444, Late * 3445, {3, 60000, 7}},
        {Late * 3445 - 3445, Late * 3445 - 3445, {3, 60000, 6}},
    };
    for (const TSeek& S : Seeks)
        EXPECT_EQ(SeekAndPlay(Player, 44100, S.Target, S.Whole), S.At) << S.Target;
    // Tick by tick this walk took minutes; each order now costs a row or two.
    EXPECT_LT(Player.RowSteps, 1024u);
}

// Orders that repeat one pattern with a pattern loop: each order plays rows 0..15 twice, then 16..63, and a
// seek lands inside a later order's second pass just as in the first order's.
TEST(KelvoXMSongLength, RepeatedOrdersOfOneLoopingPattern) {
    TScanSong Song(4);
    for (int32_t O = 0; O < 4; ++O)
        Song.M.Orders[O] = 0;
    Song.Set(0, 0, 0, 14, 0x60);
    Song.Set(0, 15, 0, 14, 0x61);
    EXPECT_EQ(Song.Ms(), 4 * 80 * RowMs);
    for (int32_t Order : {0, 3}) {
        const int64_t Start = Order * 80 * RowMs;
        EXPECT_EQ(SeekAndPlay(*Song.Player, 1000, Start + 20 * RowMs, Start + 20 * RowMs), (TAt{Order, 4, 0}))
            << "the second pass";
        EXPECT_EQ(SeekAndPlay(*Song.Player, 1000, Start + 70 * RowMs + 30, Start + 70 * RowMs + 40),
                  (TAt{Order, 54, 2}));
    }
    // A break on row 40 makes the order number matter: each order ends early, and the last break ends the song.
    Song.Set(0, 40, 1, 13, 0);
    EXPECT_EQ(Song.Ms(), 4 * 57 * RowMs);
}

// A hostile song of nested pattern loops: a 256-row pattern whose channel 0 repeats the whole pattern 16
// times (E60 on row 0, E6F on row 255) around channel 1's 127 two-row loops (E60, E6F), while 35 more
// channels mark a loop start (E60) on every row; rows 0..253 are thus played 256 times each, as often as the
// walk allows. It fills 128 orders, each after a one-row pattern that sets another speed. Walked row by
// row that is 8.3 million rows, 290 million loop marks. The walk applies a loop that repeats itself, or
// starts from a state met before, in one step: it keeps the exact length and seek, and steps through fewer
// rows than the file has bytes.
TEST(KelvoXMSongLength, NestedLoopsCostFewerRowsThanTheFileHasBytes) {
    constexpr int32_t Channels = 37;
    TScanSong Song(0);
    TKelvoXMModule& M = Song.M;
    M.ChannelCount = Channels;
    M.InitialSpeed = 1;
    M.Patterns[0].Resize(256, Channels);
    Song.Set(0, 0, 0, 14, 0x60);
    Song.Set(0, 255, 0, 14, 0x6F);
    for (int32_t Row = 0; Row < 254; Row += 2) {
        Song.Set(0, Row, 1, 14, 0x60);
        Song.Set(0, Row + 1, 1, 14, 0x6F);
    }
    for (int32_t Row = 0; Row < 256; ++Row)
        for (int32_t Channel = 2; Channel < Channels; ++Channel)
            Song.Set(0, Row, Channel, 14, 0x60);
    for (int32_t Speed = 2; Speed < 32; ++Speed) {
        M.Patterns[Speed - 1].Resize(1, Channels);
        Song.Set(Speed - 1, 0, 0, 15, Speed);
    }
    std::vector<int64_t> OrderStartMs;
    int64_t Ms = 0;
    int32_t Speed = 1;
    constexpr int64_t RowsPlayed = 254 * 256 + 2 * 16;
    for (int32_t I = 0; I < 128; ++I) {
        M.Orders[2 * I] = 0;
        OrderStartMs.push_back(Ms);
        Ms += RowsPlayed * Speed * 20;
        Speed = 2 + I % 30;
        M.Orders[2 * I + 1] = static_cast<uint8_t>(Speed - 1);
        OrderStartMs.push_back(Ms);
        Ms += Speed * 20;
    }
    M.OrderCount = 256;
    TKelvoXMStream Out;
    ASSERT_TRUE(M.SaveToStream(Out, 100));
    std::vector<uint8_t> Bytes(static_cast<size_t>(Out.Size()));
    Out.SetPosition(0);
    Out.Read(Bytes.data(), static_cast<int32_t>(Bytes.size()));
    ASSERT_LT(Bytes.size(), 32768u);
    TKelvoXM Player(44100, 1024, 1, true, 0, 16, 0);
    ASSERT_TRUE(Player.Module->LoadModule(Bytes.data(), static_cast<uint32_t>(Bytes.size())));
    EXPECT_EQ(Player.SongLength(1000), Ms);
    EXPECT_LT(Player.RowSteps, Bytes.size());
    EXPECT_EQ(Player.SongLength(125 * 24 / 60), Ms / 20); // in ticks
    // Seeks land on the first tick of an order of loops and on the last tick of the order before it.
    for (const int32_t Order : {2, 100, 254}) {
        SCOPED_TRACE(Order);
        const int64_t Start = OrderStartMs[static_cast<size_t>(Order)];
        EXPECT_EQ(SeekAndPlay(Player, 1000, Start, Start), (TAt{Order, 0, 0}));
        EXPECT_LT(Player.RowSteps, Bytes.size());
        EXPECT_EQ(SeekAndPlay(Player, 1000, Start - 1, Start), (TAt{Order, 0, 0}));
        EXPECT_EQ(SeekAndPlay(Player, 1000, Start - 20, Start - 20), (TAt{Order - 1, 0, 2 + (Order - 1) / 2 % 30 - 1}));
    }
    // Inside an order of loops: an outer pass plays each two-row loop 16 times (32 rows) and then rows 254 and
    // 255, so 1000 rows into the 4th pass are 8 rows into the 32nd two-row loop, on row 62, at speed 21.
    const int64_t Inside = OrderStartMs[100] + (3 * (16 * 254 + 2) + 1000) * 21 * 20 + 3 * 20;
    EXPECT_EQ(SeekAndPlay(Player, 1000, Inside, Inside), (TAt{100, 62, 3}));
}

// Thousands of small songs of loops, breaks, jumps, delays and speed and tempo changes (3000, a tenth of them under
// an emulator): the walk (with its runs) gives the length of a plain tick-by-tick walk, in whole frames; a song that
// runs past its end plays exactly that long; and a seek anywhere goes on tick for tick as continuous playback does.
TEST(KelvoXMSongLength, RandomSongsAgreeWithATickByTickWalkAndWithPlayback) {
    std::mt19937 Random(44);
    TKelvoXM Player(44100, 1024, 1, true, 0, 16, 0);
    TKelvoXMModule& M = *Player.Module;
    for (int32_t Song = 0; Song < GeneratedCases(3000); ++Song) {
        MakeRandomSong(M, Random, Song % 3);
        SCOPED_TRACE("song " + std::to_string(Song));
        for (const bool Loop : {true, false}) {
            SCOPED_TRACE(Loop ? "song loop" : "no song loop");
            Player.SongLoop = Loop;
            const TReferenceWalk Walk = ReferenceWalk(M, Loop);
            ASSERT_EQ(Player.SongLength(44100), Walk.Frames);
            EXPECT_NEAR(static_cast<double>(Player.SongLength(1000)), Walk.Frames / 44.1, 1.0);
            const TPlayback Played = PlayTicks(Player, Walk.Starts.size() + 1);
            if (Walk.PastEnd) {
                EXPECT_TRUE(Played.Ended);
                EXPECT_EQ(Played.EndFrame, Walk.Frames);
            } else {
                ASSERT_GE(Played.Starts.size(), Walk.Starts.size()) << "playback ended before the walk";
            }
            ASSERT_EQ(std::vector<int64_t>(Played.Starts.begin(), Played.Starts.begin() + Walk.Starts.size()),
                      Walk.Starts);
            for (size_t I = 0; I < Walk.Starts.size(); ++I)
                ASSERT_EQ(Played.After[I].GlobalVolume, Walk.GlobalVolumes[I]) << "tick " << I;
            for (int32_t Seek = 0; Seek < 3 && !Walk.Starts.empty(); ++Seek) {
                const int64_t Target = std::uniform_int_distribution<int64_t>(0, Walk.Starts.back())(Random);
                ExpectSeekContinuesPlayback(Player, Played, Target, 4);
            }
        }
    }
}

// A walk from a row step that playback is about to take, in the state playback has there (as a later pass of
// a looping song starts: after a repeat, or at a wrap to a restart position past order 0), gives the length,
// the row steps and the stop of a tick-by-tick walk from that state.
TEST(KelvoXMSongLength, WalksFromARowStepOfPlaybackAgreeWithATickByTickWalk) {
    std::mt19937 Random(63);
    TKelvoXM Player(44100, 1024, 1, true, 0, 16, 0);
    TKelvoXMModule& M = *Player.Module;
    int32_t Walked = 0;
    for (int32_t Song = 0; Song < GeneratedCases(2000); ++Song) {
        if (Song % 2 == 0)
            MakeFlowSong(M, Random);
        else
            MakeRandomSong(M, Random, Song / 2 % 3);
        SCOPED_TRACE("song " + std::to_string(Song));
        Player.SongLoop = true;
        const size_t Ticks = ReferenceWalk(M, true).Starts.size();
        // Playback runs on through repeats and wraps to a row step somewhere in its first two rounds.
        const size_t Played = std::uniform_int_distribution<size_t>(0, 2 * Ticks + 8)(Random);
        Player.Play();
        for (size_t T = 0; T < Played && !M.SongEnded; ++T)
            Player.Tick();
        while (!M.SongEnded && int64_t{M.TickCounter} + 1 < (int64_t{M.PatternDelay} + 1) * M.Speed)
            Player.Tick();
        if (M.SongEnded)
            continue;
        int32_t Order = M.Order, Row = M.Row;
        if (!kelvoxm_render_song::FindNextRow(M, Order, Row)) {
            // A wrap to order 0 starts the song afresh: the walk from Play covers it.
            const int32_t Limit = std::clamp(M.OrderCount, 0, 256);
            Order = M.RestartPosition >= 0 && M.RestartPosition < Limit ? M.RestartPosition : 0;
            Row = 0;
            if (Order == 0 || !kelvoxm_render_song::FindNextRow(M, Order, Row))
                continue;
        }
        // The reference starts from what the sequencer and its channels hold, read here.
        TKelvoXMSongStart Here;
        Here.Order = Order;
        Here.Row = Row;
        Here.Speed = M.Speed;
        Here.Tempo = M.Tempo;
        for (size_t C = 0; C < 256; ++C) {
            Here.LoopRows[C] = static_cast<uint8_t>(M.PatternChannels[C]->PatternLoopRow);
            Here.LoopCounts[C] = static_cast<uint8_t>(M.PatternChannels[C]->PatternLoopCount);
        }
        const TReferenceWalk Walk = ReferenceWalk(M, true, &Here);
        ASSERT_EQ(Player.SongLengthFrom(44100, Player.SongStartHere(Order, Row)), Walk.Frames);
        EXPECT_EQ(Player.SongLengthRows, Walk.Rows);
        EXPECT_EQ(Player.SongLengthKind, Walk.Repeats ? slkRepeat : slkEnd);
        ++Walked;
    }
    EXPECT_GT(Walked, GeneratedCases(2000) / 2) << "too few songs reached a row step to walk from";
}

// The flow shapes on which walk and playback once parted: each song ends after the frames that playback
// plays without song loop, and the walk says so in frames and in milliseconds; with song loop (and its
// restart position) the song ends at the wrap, in the same place.
TEST(KelvoXMSongLength, FlowShapesEndWherePlaybackEnds) {
    using TCell = TKelvoXMPatternNote;
    struct TShape {
        const char* Name;
        int32_t Orders, Rows, Channels, Speed, Tempo;
        std::vector<std::tuple<int32_t, int32_t, int32_t, TCell>> Cells; // pattern, row, channel, cell
        int64_t Ms;
        std::vector<int32_t> PatternRows = {}; // rows of each order's pattern, when they differ
        int32_t Restart = 0;
    };
    const int64_t Row125 = 6 * 20;
    const TShape Shapes[] = {
        // Order 1 is entered at row 3, so channel 0's loop (row 4) starts before its loop start (row 1) has
        // been met; channel 1's loop then sends the song back over row 1 while channel 0's loop runs, and
        // playback passes over that loop start: 30 rows in all.
        {"a loop start while a loop runs",
         2,
         8,
         2,
         6,
         125,
         {{0, 0, 0, {0, 0, 0, 13, 3}},
          {1, 1, 0, {0, 0, 0, 14, 0x60}},
          {1, 4, 0, {0, 0, 0, 14, 0x62}},
          {1, 4, 1, {0, 0, 0, 14, 0x61}}},
         30 * Row125},
        // Channel 1's break after channel 0's loop on row 4: row 6 of the same order.
        {"a loop and a break on one row",
         1,
         8,
         2,
         6,
         125,
         {{0, 4, 0, {0, 0, 0, 14, 0x61}}, {0, 4, 1, {0, 0, 0, 13, 6}}},
         7 * Row125},
        // Three passes of a delayed row at speed 2 and tempo 150, 6 ticks of 735 frames each.
        {"a pattern delay on the row that loops",
         1,
         1,
         4,
         6,
         150,
         {{0, 0, 0, {0, 0, 0, 11, 1}},
          {0, 0, 1, {0, 0, 0, 14, 0x62}},
          {0, 0, 2, {0, 0, 0, 15, 2}},
          {0, 0, 3, {0, 0, 0, 14, 0xE2}}},
         300},
        // Three passes of one row at speed 2 and tempo 120: 6 ticks of 918 frames, 124.9 ms.
        {"a loop in a one-row pattern", 1, 1, 1, 2, 120, {{0, 0, 0, {0, 0, 0, 14, 0x62}}}, 6 * 918 * 1000 / 44100},
        // 5184 ticks at tempo 135 last 96 s exactly, but each plays 816 whole frames.
        {"ticks of whole frames", 27, 32, 1, 6, 135, {}, int64_t{5184} * 816 * 1000 / 44100},
        // Order 1 is entered at row 2 and jumps back to its row 0, not yet played: 5 rows.
        {"a jump back to a row not yet played",
         2,
         8,
         1,
         6,
         125,
         {{0, 0, 0, {0, 0, 0, 13, 2}}, {1, 3, 0, {0, 0, 0, 11, 1}}, {1, 1, 0, {0, 0, 0, 11, 2}}},
         5 * Row125},
        // Order 0 is left at row 3; order 2 returns to its row 4, then B03 goes to the last order: 17 rows.
        {"a return to an order's rows not yet played",
         4,
         8,
         2,
         6,
         125,
         {{0, 3, 0, {0, 0, 0, 13, 0}},
          {2, 0, 0, {0, 0, 0, 11, 0}},
          {2, 0, 1, {0, 0, 0, 13, 4}},
          {0, 4, 0, {0, 0, 0, 11, 3}}},
         17 * Row125,
         {8, 4, 1, 7}},
        // Order 1 is entered at row 5, whose E63 loops back to row 0; B00 on row 1 returns to order 0 with the
        // loop count carried, three times, and the fourth time order 1 plays on: 17 rows.
        {"a return with the loop count carried",
         2,
         8,
         1,
         6,
         125,
         {{0, 0, 0, {0, 0, 0, 13, 5}}, {1, 5, 0, {0, 0, 0, 14, 0x63}}, {1, 1, 0, {0, 0, 0, 11, 0}}},
         17 * Row125,
         {8, 9}},
        // With song loop, B02 runs off the only order onto restart position 1, past the list: one row.
        {"a restart position past a jump", 1, 1, 1, 6, 125, {{0, 0, 0, {0, 0, 0, 11, 2}}}, Row125, {}, 1},
    };
    for (const TShape& Shape : Shapes) {
        SCOPED_TRACE(Shape.Name);
        TKelvoXM Player(44100, 1024, 1, true, 0, 16, 0);
        TKelvoXMModule& M = *Player.Module;
        M.ChannelCount = Shape.Channels;
        M.OrderCount = Shape.Orders;
        M.InitialSpeed = static_cast<uint8_t>(Shape.Speed);
        M.InitialTempo = static_cast<uint8_t>(Shape.Tempo);
        M.RestartPosition = Shape.Restart;
        for (int32_t O = 0; O < Shape.Orders; ++O) {
            M.Orders[O] = static_cast<uint8_t>(O);
            M.Patterns[O].Resize(Shape.PatternRows.empty() ? Shape.Rows : Shape.PatternRows[static_cast<size_t>(O)],
                                 static_cast<uint8_t>(Shape.Channels));
        }
        for (const auto& [Pattern, Row, Channel, Cell] : Shape.Cells)
            M.Patterns[Pattern].SetNote(Row, Channel, Cell);
        M.Loaded = true;
        Player.SongLoop = false;
        const TPlayback Played = PlayTicks(Player, 100000);
        ASSERT_TRUE(Played.Ended);
        for (const bool Loop : {false, true}) {
            Player.SongLoop = Loop;
            EXPECT_EQ(Player.SongLength(44100), Played.EndFrame) << "song loop " << Loop;
            EXPECT_EQ(Player.SongLength(1000), Shape.Ms) << "song loop " << Loop;
        }
        // The renderer stops at the same frame.
        TKelvoXMRenderSongOptions Count;
        Count.CountOnly = true;
        EXPECT_EQ(RenderSong(Player, Count, [](const int16_t*, int32_t) { return true; }).Frames, Played.EndFrame);
    }
}

// A song whose last order jumps back to order 0 ends where playback first comes back to it.
TEST(KelvoXMSongLength, AJumpBackToTheFirstOrderEndsTheSong) {
    TScanSong Song(3, 16);
    Song.Set(2, 15, 1, 11, 0);
    for (const bool Loop : {true, false}) {
        Song.Player->SongLoop = Loop;
        ASSERT_EQ(Song.Player->SongLength(44100), 3 * 16 * 6 * 882);
        const TPlayback Played = PlayTicks(*Song.Player, 3 * 16 * 6 + 1);
        ASSERT_EQ(Played.After.size(), 3u * 16 * 6 + 1);
        EXPECT_EQ(Played.After.back().Order, 0);
        EXPECT_EQ(Played.After.back().Row, 1) << "order 0's first row again";
    }
}

// Two songs of one channel and two 64-row patterns at speed 6 and tempo 125, plain and with F03 on row 0 and
// F96 on row 1: after a seek to 1 s playback goes on from the tick that starts there, as if it had played
// all along.
TEST(KelvoXMSongLength, ASeekGoesOnAsContinuousPlayback) {
    for (const bool Effects : {false, true}) {
        SCOPED_TRACE(Effects ? "F03 and F96" : "no effects");
        TKelvoXM Player(44100, 1024, 1, true, 0, 16, 0);
        TKelvoXMModule& M = *Player.Module;
        M.ChannelCount = 1;
        M.OrderCount = 2;
        for (int32_t O = 0; O < 2; ++O) {
            M.Orders[O] = static_cast<uint8_t>(O);
            M.Patterns[O].Resize(64, 1);
        }
        if (Effects) {
            M.Patterns[0].SetNote(0, 0, {0, 0, 0, 15, 3});
            M.Patterns[0].SetNote(1, 0, {0, 0, 0, 15, 0x96});
        }
        M.Loaded = true;
        const TPlayback Played = PlayTicks(Player, 100000);
        for (const int64_t Target : {int64_t{44100}, Played.Starts[200], Played.Starts[200] + 1})
            ExpectSeekContinuesPlayback(Player, Played, Target, 8);
    }
}

// Playing a song again on the same player sounds exactly like the first play: effect memories used before
// they are set (vibrato 400, portamento 100) and a loop start (E60) after the loop that uses it would
// otherwise carry over from the first pass.
namespace {

// Instrument 1: a looped 64-frame sample, so that its notes sound for ever.
void AddLoopedInstrument(TKelvoXMModule& M) {
    auto Instrument = std::make_unique<TKelvoXMInstrument>();
    auto Sample = std::make_unique<TKelvoXMSample>();
    Sample->Length = 64;
    Sample->Allocate(64);
    for (int32_t I = 0; I < 64; ++I)
        Sample->Data[I] = (I * 997) % 20000 - 10000;
    Sample->Loop = true;
    Sample->LoopLength = 64;
    Sample->FixupLoopGuards();
    Instrument->Samples[0] = std::move(Sample);
    M.Instruments[1] = std::move(Instrument);
}

} // namespace

TEST(KelvoXMSongLength, ASecondPlayIsTheFirst) {
    TKelvoXM Player(44100, 1024, 1, true, 0, 16, 0);
    TKelvoXMModule& M = *Player.Module;
    AddLoopedInstrument(M);
    M.ChannelCount = 3;
    M.OrderCount = 1;
    M.Patterns[0].Resize(16, 3);
    M.Patterns[0].SetNote(0, 0, {49, 1, 0, 4, 0x00});
    M.Patterns[0].SetNote(0, 1, {37, 1, 0, 1, 0x00});
    M.Patterns[0].SetNote(4, 2, {0, 0, 0, 14, 0x61});
    M.Patterns[0].SetNote(8, 0, {0, 0, 0, 4, 0x48});
    M.Patterns[0].SetNote(8, 1, {0, 0, 0, 1, 0x05});
    M.Patterns[0].SetNote(12, 2, {0, 0, 0, 14, 0x60});
    M.Patterns[0].SetNote(13, 2, {0, 0, 0, 16, 0x20});
    M.Loaded = true;
    const std::vector<int16_t> First = RenderSongToEnd(Player, 44100 * 10);
    ASSERT_EQ(static_cast<int64_t>(First.size() / 2), Player.SongLength(44100));
    const std::vector<int16_t> Second = RenderSongToEnd(Player, 44100 * 10);
    EXPECT_TRUE(First == Second);
    EXPECT_EQ(M.PatternChannels[2]->PatternLoopRow, 12) << "the first pass left its loop start";
}

// Loops nested K deep, channel I looping rows I .. 2K + 1 - I sixteen times at speed 1: 16^K passes of the
// innermost four rows and fewer of the rest. The walk adds repeated passes at once, so even a length far
// past what 64 bits hold (it saturates) costs a few rows per level.
TEST(KelvoXMSongLength, DeeplyNestedLoopsSaturateCheaply) {
    for (const int32_t K : {3, 5, 16, 64}) {
        SCOPED_TRACE(K);
        TScanSong Song(1, 2 * K + 2);
        Song.M.ChannelCount = K;
        Song.M.Patterns[0].Resize(2 * K + 2, static_cast<uint8_t>(K));
        Song.M.InitialSpeed = 1;
        for (int32_t I = 0; I < K; ++I) {
            Song.Set(0, I, I, 14, 0x60);
            Song.Set(0, 2 * K + 1 - I, I, 14, 0x6F);
        }
        // Rows played: 16 x 4 by the innermost loop, then 16 (R + 2) by each loop around it.
        double Rows = 16 * 4;
        for (int32_t Level = 1; Level < K; ++Level)
            Rows = 16 * (Rows + 2);
        const int64_t Ms = Song.Ms();
        if (Rows * 20 < 9e18)
            EXPECT_EQ(Ms, static_cast<int64_t>(Rows) * 20);
        else
            EXPECT_EQ(Ms, INT64_MAX);
        EXPECT_LT(Song.Player->RowSteps, 256u * static_cast<uint64_t>(K));
    }
}

// A seek hands on the global volume that continuous playback has: G80 is clamped to 64 on its own tick while a
// note sounds, before the slides of H01 on the rows after it; and a slide over a 62-tick row (speed 31 played
// twice) moves it 61 steps.
TEST(KelvoXMSongLength, ASeekHandsOnPlaybacksGlobalVolume) {
    {
        SCOPED_TRACE("G80, then H01");
        TKelvoXM Player(44100, 1024, 1, true, 0, 16, 0);
        TKelvoXMModule& M = *Player.Module;
        AddLoopedInstrument(M);
        M.ChannelCount = 2;
        M.OrderCount = 1;
        M.Patterns[0].Resize(8, 2);
        M.Patterns[0].SetNote(0, 0, {49, 1, 0, 0, 0});
        M.Patterns[0].SetNote(0, 1, {0, 0, 0, 16, 0x80});
        for (int32_t Row = 1; Row <= 3; ++Row)
            M.Patterns[0].SetNote(Row, 1, {0, 0, 0, 17, 0x01});
        M.Loaded = true;
        const TPlayback Played = PlayTicks(Player, 6 * 8);
        ASSERT_EQ(Played.After[6 * 4].GlobalVolume, 64 - 15);
        for (size_t Tick = 6; Tick <= 6 * 4; ++Tick)
            ExpectSeekContinuesPlayback(Player, Played, Played.Starts[Tick], 2);
    }
    {
        SCOPED_TRACE("H10 over a 62-tick row from G00");
        TScanSong Song(1, 4);
        Song.M.ChannelCount = 4;
        Song.M.Patterns[0].Resize(4, 4);
        Song.Set(0, 0, 0, 15, 0x1F);
        Song.Set(0, 0, 1, 14, 0xE1);
        Song.Set(0, 0, 2, 16, 0x00);
        Song.Set(0, 0, 3, 17, 0x10);
        const int64_t RowEnd = 62 * 882;
        const TPlayback Played = PlayTicks(*Song.Player, 70);
        EXPECT_EQ(Song.Player->SongLength(44100, RowEnd), RowEnd);
        EXPECT_EQ(Song.M.GlobalVolume, 61);
        ExpectSeekContinuesPlayback(*Song.Player, Played, RowEnd, 4);
    }
    // The two places the header names, where the walk cannot tell whether a voice sounds: G80 on row 4, H04 on
    // row 5, a note on row 6, at speed 6. Onto G80's own tick while row 0's note sounds, a seek from a stopped
    // player plays G80 with no voice sounding and keeps 128 raw: the slide ends at 48, not 44. Past G80 played
    // with no voice sounding, the seek hands on 64 where playback kept 128: 44, not 48.
    for (const bool Sounding : {true, false}) {
        SCOPED_TRACE(Sounding ? "onto G80 while a voice sounds" : "past G80 while none sounds");
        TKelvoXM Player(44100, 1024, 1, true, 0, 16, 0);
        TKelvoXMModule& M = *Player.Module;
        AddLoopedInstrument(M);
        M.ChannelCount = 1;
        M.OrderCount = 1;
        M.Patterns[0].Resize(8, 1);
        if (Sounding)
            M.Patterns[0].SetNote(0, 0, {49, 1, 0, 0, 0});
        M.Patterns[0].SetNote(4, 0, {0, 0, 0, 16, 0x80});
        M.Patterns[0].SetNote(5, 0, {0, 0, 0, 17, 0x04});
        M.Patterns[0].SetNote(6, 0, {49, 1, 0, 0, 0});
        M.Loaded = true;
        const TPlayback Played = PlayTicks(Player, 6 * 7 + 1);
        ASSERT_EQ(Played.After[6 * 6].GlobalVolume, Sounding ? 44 : 48);
        const size_t From = Sounding ? 6 * 4 : 6 * 5;
        Player.Play();
        ASSERT_EQ(Player.SongLength(44100, Played.Starts[From]), Played.Starts[From]);
        for (size_t Tick = From; Tick <= 6 * 6; ++Tick)
            Player.Tick();
        EXPECT_EQ(M.GlobalVolume, Sounding ? 48 : 44);
    }
}

// A song of 70 distinct 64-row orders, a cell on every row: 4480 rows stepped one at a time, each walked.
TEST(KelvoXMSongLength, ALongSongIsWalkedToItsEnd) {
    TScanSong Song(70);
    for (int32_t P = 0; P < 70; ++P)
        for (int32_t Row = 0; Row < 64; ++Row)
            Song.Set(P, Row, 0, 15, 6);
    EXPECT_EQ(Song.Ms(), 537600);
    EXPECT_EQ(SeekAndPlay(*Song.Player, 1000, 500000, 500000), (TAt{65, 6, 4}));
}

// Generated songs on which the walk's shortcuts once parted from the row-by-row walk: a run from the last row
// of an order entered mid-pattern taken for a loop back on that row, and an order left through another order
// whose pattern is too short and entered again, its first visit then taken as the one being walked. Then songs
// whose first repeat lies in rows that runs or stints passed over in an earlier visit of an order, so that the
// walk finds a repeat only later and must walk the song again row by row: one that no later visit passes
// over anything (the flag of the early visit must outlive it), one whose last visits pass over nothing (it
// must not be the last visit's alone), and one whose orders repeat a pattern from one state, so that their
// rows are added as a stint (which passes over them too). Last, an order left through a pattern too short for
// the row and so entered again at once, a new visit (order 1's B00 D05 passes over order 0's two rows), after
// loops that runs add. Patterns are rows separated by '|', cells by ' ': effect and two hex digits of
// parameter.
TEST(KelvoXMSongLength, ShortcutsKeepTheRowByRowWalk) {
    struct TSong {
        std::vector<uint8_t> Orders;
        int32_t Restart, Speed;
        std::vector<std::string> Patterns;
    };
    const TSong Songs[] = {
        {{2, 3, 3, 3, 3},
         0,
         1,
         {"D04 000 000|E62 E60 000|000 000 E62|000 1101 E60|000 000 000|D04 F02 000|E62 000 B01|000 D05 D01",
          "1110 000 000|000 000 000|E61 000 B00|000 F02 000|000 F03 000|E61 000 000|000 000 1110",
          "E61 000 F01|000 E63 000", "E63 D06 D05|000 000 B05|000 000 F03|000 000 000|000 E61 E63|000 E61 000"}},
        {{0, 2, 2, 3, 2, 2},
         3,
         2,
         {"E60 000 000|D05 E62 000|000 E61 1101|000 F01 000|D03 000 000", "E61 F01 D04|E62 000 D00",
          "000 000 000|000 000 000|E61 000 000|E63 000 E60|E60 000 E63|000 000 000|000 000 000|E63 D07 B00",
          "000 000 B00|E63 000 D06|B03 B00 D06"}},
        {{1, 0, 0, 0, 2},
         0,
         1,
         {"000 B02 000|000 000 E60|000 000 000|000 000 000|000 000 000|000 B00 D03",
          "E64 000 000|000 000 D05|000 B00 D06|000 000 000|E62 000 000|000 000 000",
          "E61 000 000|D09 000 E61|E63 000 000|000 000 000|000 B03 000|000 E60 E64"}},
        {{1, 1, 1, 1, 0},
         0,
         1,
         {"D09 B03 D01|E60 000 000", "000 000 E60|E60 E62 000",
          "B01 E60 000|E62 000 B02|E62 000 E60|B02 000 E62|000 000 000|E64 E60 E64|000 000 E60|F02 000 000|E61 000 "
          "000"}},
        {{0, 0, 0, 1, 1, 1},
         0,
         2,
         {"000 000 000|000 000 000|000 000 000|000 000 000", "000 B02 D02|F01 E60 000|000 E63 000|000 000 000"}},
        {{0, 1},
         0,
         1,
         {"000 000 000|000 000 000",
          "E60 E60 000|000 000 000|000 E62 000|000 000 000|000 000 000|E63 000 000|000 B00 D05|000 000 000"}},
    };
    for (size_t I = 0; I < std::size(Songs); ++I) {
        SCOPED_TRACE("song " + std::to_string(I));
        const TSong& Song = Songs[I];
        TKelvoXM Player(44100, 1024, 1, true, 0, 16, 0);
        TKelvoXMModule& M = *Player.Module;
        M.ChannelCount = 3;
        M.OrderCount = static_cast<int32_t>(Song.Orders.size());
        std::copy(Song.Orders.begin(), Song.Orders.end(), M.Orders);
        M.RestartPosition = Song.Restart;
        M.InitialSpeed = static_cast<uint8_t>(Song.Speed);
        for (size_t P = 0; P < Song.Patterns.size(); ++P) {
            const std::string& Text = Song.Patterns[P];
            M.Patterns[P].Resize(static_cast<int32_t>(std::count(Text.begin(), Text.end(), '|') + 1), 3);
            int32_t Row = 0, Channel = 0;
            for (size_t At = 0; At < Text.size();) {
                const size_t End = std::min(Text.find_first_of(" |", At), Text.size());
                const int32_t Code = std::stoi(Text.substr(At, End - At), nullptr, 16);
                M.Patterns[P].SetNote(Row, Channel, {0, 0, 0, Code >> 8, Code & 0xFF});
                if (End < Text.size() && Text[End] == '|') {
                    ++Row;
                    Channel = 0;
                } else {
                    ++Channel;
                }
                At = End + 1;
            }
        }
        M.Loaded = true;
        for (const bool Loop : {true, false}) {
            Player.SongLoop = Loop;
            const TReferenceWalk Walk = ReferenceWalk(M, Loop);
            EXPECT_EQ(Player.SongLength(44100), Walk.Frames) << "song loop " << Loop;
            const TPlayback Played = PlayTicks(Player, Walk.Starts.size());
            ASSERT_EQ(Played.Starts, Walk.Starts);
        }
    }
}

// Songs made to hide their stop (tests/tracker/flow/, with playback's figures as the oracle): a nest of loops
// that first repeats on row step 16,934, which the walk finds only by walking an order again row by row,
// further than 2^14 rows; a nest that neither ends nor repeats within the walk's 2^18 rows, where it gives up
// and says so; and a fast nest followed by rows of about two seconds, which ends.
TEST(KelvoXMSongLength, FlowFilesStopWherePlaybackDoes) {
    struct TCase {
        const char* File;
        int64_t Frames;
        TKelvoXMSongLengthKind Kind;
        uint64_t Rows;
    } Cases[] = {
        {"nest3-e6f.xm", 7315056, slkRepeat, 16934},
        {"nest-then-slow-rows.xm", 138558492, slkEnd, 26321},
        // Rows of 432 frames; the walk stops on the row step past its bound.
        {"nested4.xm", (int64_t{1} << 18) * 432, slkBound, (uint64_t{1} << 18) + 1},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.File);
        TKelvoXM Player(44100, 1024, 1, true, 0, 16, 0);
        ASSERT_TRUE(Player.Module->LoadFromFile(std::string(PLIMBO_SOURCE_DIR "/tests/tracker/flow/") + C.File));
        EXPECT_EQ(Player.SongLength(44100), C.Frames);
        EXPECT_EQ(Player.SongLengthKind, C.Kind);
        EXPECT_EQ(Player.SongLengthRows, C.Rows);
        if (C.Kind == slkRepeat) {
            EXPECT_GT(Player.RowSteps, 1u << 14) << "walked row by row past the old limit";
        }
        // A seek stops short of the stop: what the walk found stays as it was.
        Player.SongLength(44100, C.Frames / 2);
        EXPECT_EQ(Player.SongLengthKind, C.Kind) << "after a seek";
        EXPECT_EQ(Player.SongLengthRows, C.Rows) << "after a seek";
    }
}

// Rows past a pattern's stored cells are walked in one step and their states kept as ranges. Two channels at
// speed 6: order 0 a 64-row pattern that stores one row, order 1 an 8-row pattern whose row 0 jumps back with
// B00 and a break into order 0's rows past the stored one (D40, row 64, runs on to order 1): playback steps to
// a state it has been in on the next row step, after 65 rows. And a return to the stored row in another
// pattern-loop state (order 1's row 2 marks a loop start, row 3 jumps back) whose E60 brings back order 0's
// first state, met again on the first row past it: 69 rows.
TEST(KelvoXMSongLength, RowsPastAPatternsStoredCells) {
    struct TCase {
        const char* Name;
        std::vector<std::tuple<int32_t, int32_t, int32_t, TKelvoXMPatternNote>> Cells; // pattern, row, channel
        int64_t Ms;
    } Cases[] = {
        {"D00", {{1, 0, 0, {0, 0, 0, 11, 0}}, {1, 0, 1, {0, 0, 0, 13, 0x00}}}, 65 * RowMs},
        {"D01", {{1, 0, 0, {0, 0, 0, 11, 0}}, {1, 0, 1, {0, 0, 0, 13, 0x01}}}, 65 * RowMs},
        {"D02", {{1, 0, 0, {0, 0, 0, 11, 0}}, {1, 0, 1, {0, 0, 0, 13, 0x02}}}, 65 * RowMs},
        {"D05", {{1, 0, 0, {0, 0, 0, 11, 0}}, {1, 0, 1, {0, 0, 0, 13, 0x05}}}, 65 * RowMs},
        {"D40", {{1, 0, 0, {0, 0, 0, 11, 0}}, {1, 0, 1, {0, 0, 0, 13, 0x40}}}, 65 * RowMs},
        {"back to the stored row in another loop state",
         {{0, 0, 0, {0, 0, 0, 14, 0x60}},
          {1, 2, 0, {0, 0, 0, 14, 0x60}},
          {1, 3, 0, {0, 0, 0, 11, 0}},
          {1, 3, 1, {0, 0, 0, 13, 0x00}}},
         69 * RowMs},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        TScanSong Song(2, 8);
        Song.M.Patterns[0].Resize(1, 2);
        Song.M.Patterns[0].Notes.resize(2);
        Song.M.Patterns[0].Rows = 64;
        for (const auto& [Pattern, Row, Channel, Cell] : C.Cells)
            Song.M.Patterns[Pattern].SetNote(Row, Channel, Cell);
        ASSERT_EQ(Song.M.Patterns[0].Notes.size(), 2u);
        EXPECT_EQ(Song.Ms(), C.Ms);
        EXPECT_EQ(Song.Player->SongLengthKind, slkRepeat);
        EXPECT_EQ(Song.Player->SongLength(44100), ReferenceWalk(Song.M, true).Frames);
        TKelvoXMRenderSongOptions Count;
        Count.CountOnly = true;
        const TKelvoXMRenderSongResult Rendered =
            RenderSong(*Song.Player, Count, [](const int16_t*, int32_t) { return true; });
        EXPECT_EQ(Rendered.Frames, C.Ms / RowMs * 6 * 882);
        EXPECT_EQ(Rendered.Stop, TKelvoXMSongStop::Repeated);
    }
}
