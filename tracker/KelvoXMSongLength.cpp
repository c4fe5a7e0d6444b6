// How long the song plays, found by walking its orders, rows and ticks with the flow effects (speed, tempo,
// position jump, pattern break, pattern loop, pattern delay, and the global volume a seek hands on) and no
// audio. The walk runs the flow cells as playback does, in channel order on a row's first tick, so its length
// is the frames that playback plays. It works on copies of the sequencer state and touches the module only
// to seek.
//
// Where the song ends. Playback ends past the last order (orders of patterns too short for the row are passed
// over), and the walk ends there too, at the row step that runs past it; with song loop that row step wraps to
// the restart position, and the song ends there as well. Where the song goes next depends only on the order
// and row it steps to and every channel's pattern-loop row, count and running flag (its flow state), so a row
// step to a flow state it has stepped to before repeats the song from there for ever: the walk ends at that
// row step, as the renderer does (tracker/KelvoXMFlowKey.h). A jump back to a row not yet played in this
// visit of its order, or a return to an order with other loop counts, is no repeat; nor is a loop that
// playback finishes, which never meets the same state twice.
//
// Time is summed in the caller's unit with 32 fraction bits. A tick lasts the whole frames that playback
// plays, rate x 640 / (tempo x 256) truncated, so in frames the walk's sum is exact.
//
// The cost follows the cells, not the ticks: flow effects act on a row's first tick only, so the ticks after
// it change nothing but the time, the position and the global volume's slides, and neither does a row that
// holds no cells. Such a quiet stretch (the rest of a row, and the run of cell-less rows after it up to the
// pattern's end) is added in one step, with exactly the sum that tick-by-tick addition gives and the same
// stop for a seek. A hostile pattern of 65535 rows therefore costs no more than its stored rows. Nor does the
// cost follow the rows that pattern loops repeat: see runs, below.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tracker/KelvoXM.h"
#include "tracker/KelvoXMFlowKey.h"

// The cells of one pattern that steer the walk (jump, break, speed and tempo, pattern loop and delay), row by
// row in channel order; a row visit then costs its flow cells instead of a pass over every channel.
struct TKelvoXMScanFlow {
    struct TCell {
        int32_t Channel;
        int32_t Effect;
        int32_t Parameter;
    };
    std::vector<uint32_t> RowStart; // cells of row r: Cells[RowStart[r] .. RowStart[r + 1])
    std::vector<TCell> Cells;
    // Position jumps and pattern breaks (whose effect depends on the order number) in the rows above row r.
    std::vector<uint32_t> JumpsAbove;
    // Channels of the pattern-loop cells (E6y, y > 0) of row r: LoopCells[LoopStart[r] .. LoopStart[r + 1]).
    std::vector<uint32_t> LoopStart;
    std::vector<uint8_t> LoopCells;
    // Channels of the loop-start cells (E60) of row r, the same way: whether they mark depends on whether the
    // channel's loop runs.
    std::vector<uint32_t> MarkStart;
    std::vector<uint8_t> MarkCells;
    // Every channel with a pattern-loop cell in the pattern: with the row, their loop state is the whole state
    // that steers the walk inside one order.
    std::vector<uint8_t> LoopChannels;
    // Global volume (G) or global-volume slide (H) cells anywhere in the pattern: runs over its rows then
    // depend on and change the global volume.
    bool Volume = false;
    // The channels of loop or loop-start cells in a range of rows, by kind, first and last row, once found: runs
    // ask for the same few ranges over and over.
    mutable std::unordered_map<uint64_t, std::vector<uint8_t>> Ranges;
};

// The global volume and each channel's global-volume slide (Hxy memory), which a seek hands on to playback.
struct TKelvoXMScanVolume {
    int32_t Volume = 64;
    std::array<int8_t, 256> Slides = {};
    bool operator==(const TKelvoXMScanVolume&) const = default;
};

// Flow states (see tracker/KelvoXMFlowKey.h) of the row steps walked. Rows past a pattern's stored cells hold
// none, and the walk passes over them in quiet stretches: their states are kept as row ranges under the key of
// row TailRow.
using TKelvoXMFlowKeys = TKelvoXMFlowKeySet;
using TKelvoXMFlowTails =
    std::unordered_map<TKelvoXMFlowKey, std::vector<std::pair<int32_t, int32_t>>, TKelvoXMFlowKeyHash>;
constexpr int32_t TailRow = 0xFFFFFF;

// The states of the order visits left behind, shared by the copies of a scan.
struct TKelvoXMPlayedStates {
    TKelvoXMFlowKeys Keys;
    TKelvoXMFlowTails Tails;
    bool PassedOver = false; // some visit added rows in runs or stints, passing over states it did not record
};

// Starts as the digest of all loop fields zero.
struct TKelvoXMFlowDigestCache {
    std::array<uint8_t, 256> LoopRows = {}, LoopCounts = {};
    TKelvoXMFlowDigest Digest;
};

struct TKelvoXMSongScan {
    int32_t Speed = 0;
    int32_t Tempo = 0;
    int32_t PatternDelay = 0;
    int32_t TickCounter = 0;
    int32_t CurrentPattern = 0; // -1 past the order list
    int32_t Row = 0;
    int32_t NextRow = 0;
    int32_t Order = 0;
    int32_t NextOrder = 0;
    bool Ended = false;
    bool Looped = false;
    bool EndAfterRow = false; // the song ends or repeats after this row: the rest of it still plays
    bool PastEnd = false;     // the walk ran past the last order
    bool RowJumps = false;    // the current row jumps (the next position is its target, not the next row)
    std::array<uint32_t, 256> OrderVisits = {};
    std::array<uint32_t, 256> RowVisits = {};
    int32_t RowVisitsOrder = 0;
    int32_t Width = 0;            // pattern channels that playback reads
    TKelvoXMFlowKeys VisitKeys;   // states of this order visit's row steps
    TKelvoXMFlowTails VisitTails; // and of its rows past the stored cells
    std::shared_ptr<TKelvoXMPlayedStates> Played = std::make_shared<TKelvoXMPlayedStates>();
    std::shared_ptr<TKelvoXMFlowDigestCache> DigestCache = std::make_shared<TKelvoXMFlowDigestCache>();
    bool Repeats = false; // the walk ended at a row step to a state met before
    bool Entered = false; // this tick's row step entered an order (the same one again, too)
    std::array<uint8_t, 256> LoopRows = {};
    std::array<uint8_t, 256> LoopCounts = {};
    TKelvoXMScanVolume Volume;
    std::array<uint32_t, 256> LoopRowMarked = {};            // Clock when each channel's loop row was last set
    uint32_t Clock = 0;                                      // advances as loop runs start
    uint64_t SpeedSets = 0;                                  // speed and tempo cells applied
    uint64_t Ticks = 0;                                      // ticks walked
    bool LoopedBack = false;                                 // this tick's row loops back
    bool Jumped = false;                                     // a jump or break took effect
    uint64_t Whole = 0;                                      // elapsed units
    uint32_t Fraction = 0;                                   // and their fraction, 2^32 = 1
    std::array<std::shared_ptr<TKelvoXMScanFlow>, 256> Flow; // built when the walk first enters a pattern
    bool Skipped = false; // this order visit added rows in runs, passing over states it did not record
    bool Cycled = false;  // this row's pattern loop came back to a recorded state
    uint64_t Rows = 0;    // row steps that playback takes to here, those added in one step included (saturating)
    uint64_t Steps = 0;   // of them, those stepped one at a time
    bool Bounded = false; // the walk stopped at its bound
};

namespace {

bool HasPattern(const TKelvoXMSongScan& Scan) {
    return Scan.CurrentPattern >= 0 && Scan.CurrentPattern <= 255;
}

// One tick's length in the caller's unit, apart into whole units and a 32-bit fraction.
struct TTickTime {
    uint64_t Whole = 0;
    uint32_t Fraction = 0;
};

uint64_t SaturatingAdd(uint64_t A, uint64_t B) {
    return A > UINT64_MAX - B ? UINT64_MAX : A + B;
}

uint64_t SaturatingProduct(uint64_t A, uint64_t B) {
    return A != 0 && B > UINT64_MAX / A ? UINT64_MAX : A * B;
}

// Frames x Units / Rate, with Units = Q x Rate + R taken apart so that nothing overflows: Frames stays below
// 2^31 and R below 2^32. The fraction is rounded up, so that a tick that starts exactly on a whole unit (the
// 60th tick of 735 frames at 1 s) is summed to it, not just below it, and a seek to that unit finds it.
TTickTime TickTime(uint64_t Units, uint64_t Rate, int32_t Frames) {
    const uint64_t F = static_cast<uint64_t>(Frames);
    const uint64_t Q = Units / Rate;
    const uint64_t Part = F * (Units % Rate);
    const uint64_t Whole = Q != 0 && F > UINT64_MAX / Q ? UINT64_MAX : F * Q;
    const uint64_t Fraction = (Part % Rate) << 32;
    return {SaturatingAdd(Whole, Part / Rate), static_cast<uint32_t>(Fraction / Rate + (Fraction % Rate != 0))};
}

// The whole units elapsed after Ticks more ticks, and the fraction left; Ticks stays below 2^32 so the
// fractions' sum fits 64 bits. Equal to adding the ticks one at a time, saturation included.
uint64_t WholeAfter(const TKelvoXMSongScan& S, TTickTime Tick, uint64_t Ticks, uint32_t* Fraction = nullptr) {
    const uint64_t Fractions = S.Fraction + Ticks * Tick.Fraction;
    if (Fraction)
        *Fraction = static_cast<uint32_t>(Fractions);
    const uint64_t Units = Tick.Whole != 0 && Ticks > UINT64_MAX / Tick.Whole ? UINT64_MAX : Ticks * Tick.Whole;
    return SaturatingAdd(S.Whole, SaturatingAdd(Units, Fractions >> 32));
}

// Counts ticks walked, saturating; 2^64 ticks (13 million years at 44.1 kHz) saturate the time as well.
void CountTicks(TKelvoXMSongScan& S, uint64_t Ticks) {
    S.Ticks = SaturatingAdd(S.Ticks, Ticks);
    if (S.Ticks == UINT64_MAX)
        S.Whole = UINT64_MAX;
}

void AddTicks(TKelvoXMSongScan& S, TTickTime Tick, uint64_t Ticks) {
    S.Whole = WholeAfter(S, Tick, Ticks, &S.Fraction);
    CountTicks(S, Ticks);
}

// Adds any number of ticks at once: their fractions are summed apart for the high and low 32 bits of the count,
// exactly as tick by tick.
void AddManyTicks(TKelvoXMSongScan& S, TTickTime Tick, uint64_t Ticks) {
    const uint64_t Low = (Ticks & 0xFFFFFFFF) * Tick.Fraction + S.Fraction;
    const uint64_t High = (Ticks >> 32) * Tick.Fraction;
    const uint64_t Units = Tick.Whole != 0 && Ticks > UINT64_MAX / Tick.Whole ? UINT64_MAX : Ticks * Tick.Whole;
    S.Whole = SaturatingAdd(S.Whole, SaturatingAdd(Units, SaturatingAdd(High, Low >> 32)));
    S.Fraction = static_cast<uint32_t>(Low);
    CountTicks(S, Ticks);
}

// Rows that the pattern stores cells for; the rows after them read as empty cells.
int64_t StoredRows(const TKelvoXMPattern& Pattern) {
    if (Pattern.Channels == 0)
        return 0;
    return std::min<int64_t>(Pattern.Rows, static_cast<int64_t>(Pattern.Notes.size() / Pattern.Channels));
}

bool SteersTheWalk(const TKelvoXMPatternNote& Cell) {
    const int32_t X = (Cell.EffectParameter >> 4) & 15;
    return Cell.Effect == 11 || Cell.Effect == 13 || Cell.Effect == 15 || Cell.Effect == 16 || Cell.Effect == 17 ||
           (Cell.Effect == 14 && (X == 6 || X == 0xE));
}

// Whether rows Low..High hold position jumps or pattern breaks.
bool JumpsIn(const TKelvoXMScanFlow& Flow, int32_t Low, int32_t High) {
    const int32_t Last = std::min(High, static_cast<int32_t>(Flow.JumpsAbove.size()) - 2);
    return Low <= Last && Flow.JumpsAbove[static_cast<size_t>(Last) + 1] != Flow.JumpsAbove[static_cast<size_t>(Low)];
}

const TKelvoXMScanFlow& FlowOf(TKelvoXMSongScan& S, const TKelvoXMPattern& Pattern, int32_t Index) {
    std::shared_ptr<TKelvoXMScanFlow>& Flow = S.Flow[static_cast<size_t>(Index)];
    if (!Flow) {
        Flow = std::make_shared<TKelvoXMScanFlow>();
        const int64_t Rows = StoredRows(Pattern);
        Flow->RowStart.reserve(static_cast<size_t>(Rows) + 1);
        Flow->LoopStart.push_back(0);
        Flow->MarkStart.push_back(0);
        Flow->JumpsAbove.push_back(0);
        // Playback reads only the channels the song has.
        const int32_t Width = std::min<int32_t>(Pattern.Channels, S.Width);
        std::array<bool, 256> Looping = {};
        for (int64_t Row = 0; Row < Rows; ++Row) {
            uint32_t Jumps = Flow->JumpsAbove.back();
            Flow->RowStart.push_back(static_cast<uint32_t>(Flow->Cells.size()));
            for (int32_t Channel = 0; Channel < Width; ++Channel) {
                const TKelvoXMPatternNote& Cell = Pattern.Notes[static_cast<size_t>(Row * Pattern.Channels + Channel)];
                if (!SteersTheWalk(Cell))
                    continue;
                Flow->Cells.push_back({Channel, Cell.Effect, Cell.EffectParameter});
                Flow->Volume = Flow->Volume || Cell.Effect == 16 || Cell.Effect == 17;
                Jumps += Cell.Effect == 11 || Cell.Effect == 13 ? 1 : 0;
                if (Cell.Effect == 14 && (Cell.EffectParameter & 0xF0) == 0x60) {
                    if ((Cell.EffectParameter & 15) != 0) {
                        Flow->LoopCells.push_back(static_cast<uint8_t>(Channel));
                        if (!Looping[static_cast<size_t>(Channel)])
                            Flow->LoopChannels.push_back(static_cast<uint8_t>(Channel));
                        Looping[static_cast<size_t>(Channel)] = true;
                    } else {
                        Flow->MarkCells.push_back(static_cast<uint8_t>(Channel));
                    }
                }
            }
            Flow->LoopStart.push_back(static_cast<uint32_t>(Flow->LoopCells.size()));
            Flow->MarkStart.push_back(static_cast<uint32_t>(Flow->MarkCells.size()));
            Flow->JumpsAbove.push_back(Jumps);
        }
        Flow->RowStart.push_back(static_cast<uint32_t>(Flow->Cells.size()));
    }
    return *Flow;
}

// The global volume's part of a key, where the pattern's cells read or change it.
void AppendVolume(std::string& Key, const TKelvoXMScanFlow& Flow, const TKelvoXMScanVolume& Volume) {
    if (!Flow.Volume)
        return;
    Key.append(reinterpret_cast<const char*>(&Volume.Volume), sizeof Volume.Volume);
    Key.append(reinterpret_cast<const char*>(Volume.Slides.data()), Volume.Slides.size());
}

// The global-volume slides of the row for Ticks ticks after its first, in channel order as playback runs them.
void SlideGlobalVolume(TKelvoXMSongScan& S, const TKelvoXMScanFlow& Flow, int64_t Ticks) {
    if (!Flow.Volume || S.Row < 0 || static_cast<size_t>(S.Row) + 1 >= Flow.RowStart.size())
        return;
    const uint32_t First = Flow.RowStart[static_cast<size_t>(S.Row)];
    const uint32_t Last = Flow.RowStart[static_cast<size_t>(S.Row) + 1];
    bool Slides = false;
    for (uint32_t I = First; I < Last; ++I)
        Slides = Slides || Flow.Cells[I].Effect == 17;
    // A tick's slides together move the volume by a fixed amount within fixed bounds, so it settles within 66
    // ticks (the first lands it in 0..64); later ticks change nothing.
    for (int64_t Tick = 0; Slides && Tick < std::min<int64_t>(Ticks, 66); ++Tick) {
        for (uint32_t I = First; I < Last; ++I)
            if (Flow.Cells[I].Effect == 17)
                S.Volume.Volume =
                    std::clamp(S.Volume.Volume + S.Volume.Slides[static_cast<size_t>(Flow.Cells[I].Channel)], 0, 64);
    }
}

// The digest is kept with the loop fields it was made of: they change far less often than rows are stepped,
// and then mostly in one channel or two, whose terms alone are taken out and put in again.
TKelvoXMFlowKey FlowKeyOf(const TKelvoXMSongScan& S, int32_t Order, int32_t Row) {
    TKelvoXMFlowDigestCache& Cache = *S.DigestCache;
    const size_t Width = static_cast<size_t>(S.Width);
    if (std::memcmp(Cache.LoopRows.data(), S.LoopRows.data(), Width) != 0 ||
        std::memcmp(Cache.LoopCounts.data(), S.LoopCounts.data(), Width) != 0) {
        for (size_t I = 0; I < Width; ++I) {
            const uint8_t OldRow = Cache.LoopRows[I], OldCount = Cache.LoopCounts[I];
            if (OldRow == S.LoopRows[I] && OldCount == S.LoopCounts[I])
                continue;
            const int32_t Channel = static_cast<int32_t>(I);
            Cache.Digest.Remove(Channel, OldRow, OldCount, OldCount != 0);
            Cache.Digest.Add(Channel, S.LoopRows[I], S.LoopCounts[I], S.LoopCounts[I] != 0);
            Cache.LoopRows[I] = S.LoopRows[I];
            Cache.LoopCounts[I] = S.LoopCounts[I];
        }
    }
    return Cache.Digest.Key(Order, Row);
}

// The first row of Low..High in the ranges of Key, or -1.
int32_t FirstInTails(const TKelvoXMFlowTails& Tails, const TKelvoXMFlowKey& Key, int32_t Low, int32_t High) {
    const auto Known = Tails.find(Key);
    int32_t First = -1;
    if (Known != Tails.end())
        for (const auto& [From, To] : Known->second)
            if (From <= High && To >= Low && (First < 0 || std::max(From, Low) < First))
                First = std::max(From, Low);
    return First;
}

// The first row of Low..High past the stored cells of the order that the walk has stepped to before in the
// current loop state, or -1.
int32_t FirstPlayedTailRow(const TKelvoXMSongScan& S, int32_t Low, int32_t High) {
    const TKelvoXMFlowKey Key = FlowKeyOf(S, S.Order, TailRow);
    const int32_t Here = FirstInTails(S.VisitTails, Key, Low, High);
    const int32_t Before = FirstInTails(S.Played->Tails, Key, Low, High);
    return Here < 0 ? Before : Before < 0 ? Here : std::min(Here, Before);
}

// Whether a row step to Row of the current order, in the current loop state, goes where the walk has been.
bool Played(const TKelvoXMSongScan& S, int32_t Row, bool Tail) {
    if (Tail)
        return FirstPlayedTailRow(S, Row, Row) >= 0;
    const TKelvoXMFlowKey Key = FlowKeyOf(S, S.Order, Row);
    return S.VisitKeys.Contains(Key) || S.Played->Keys.Contains(Key);
}

void RecordTail(TKelvoXMSongScan& S, int32_t Low, int32_t High) {
    auto& Ranges = S.VisitTails[FlowKeyOf(S, S.Order, TailRow)];
    if (!Ranges.empty() && Ranges.back().second + 1 == Low)
        Ranges.back().second = High;
    else
        Ranges.emplace_back(Low, High);
}

// The order visit ends: its states join those of the visits before.
void LeaveOrderVisit(TKelvoXMSongScan& S) {
    TKelvoXMPlayedStates& P = *S.Played;
    S.VisitKeys.ForEach([&P](const TKelvoXMFlowKey& Key) { P.Keys.Insert(Key); });
    for (auto& [Key, Ranges] : S.VisitTails) {
        auto& Into = P.Tails[Key];
        Into.insert(Into.end(), Ranges.begin(), Ranges.end());
    }
    P.PassedOver = P.PassedOver || S.Skipped;
    S.VisitKeys.Clear();
    S.VisitTails.clear();
}

// A stint is the walk through one order, from the first tick of its entry row to the last tick before the
// walk moves to another order. What a stint does depends only on the state it starts from, so one that
// starts from a state met before (the same pattern and row, speed, tempo, pattern-loop state, the order's
// visit count, and the order itself where jumps or breaks make the order number matter) ends the same way,
// after the same time: it is applied in one step. Songs whose orders repeat one pattern then cost one walk
// of that pattern, however often its rows are revisited by loops.
struct TStintEnd {
    int32_t Speed, Tempo, PatternDelay, TickCounter, Row, NextRow, NextOrderStep, OrderVisits;
    bool Looped;
    uint64_t Rows; // row steps it takes
    std::array<uint8_t, 256> LoopRows, LoopCounts;
    uint64_t Whole;    // time the stint takes (UINT64_MAX: it saturates the sum)
    uint32_t Fraction; // with its fraction
    TKelvoXMScanVolume Volume;
};

std::string StintKey(const TKelvoXMSongScan& S, bool OrderMatters) {
    const int32_t Fields[] = {S.CurrentPattern,
                              S.Row,
                              S.Speed,
                              S.Tempo,
                              S.PatternDelay,
                              S.TickCounter,
                              S.NextRow,
                              S.Order < 256 ? static_cast<int32_t>(S.OrderVisits[S.Order]) : -1,
                              OrderMatters ? S.Order : -1,
                              S.Looped ? 1 : 0};
    std::string Key(reinterpret_cast<const char*>(Fields), sizeof Fields);
    Key.append(reinterpret_cast<const char*>(S.LoopRows.data()), S.LoopRows.size());
    Key.append(reinterpret_cast<const char*>(S.LoopCounts.data()), S.LoopCounts.size());
    return Key;
}

// Runs. A run starts where the walk enters an order (lasting to the pattern's end) or on the first tick of a
// row L whose pattern loop sends the walk back (lasting until the walk is about to start a row past L), and
// ends early, unkept, on a jump or break. It starts no row past L, so what it does depends only on the cells
// of the rows it starts (Low..L): on the pattern-loop state of the channels with loop cells there, the row it
// goes to next and the pattern delay; on the order number only where those rows hold jumps or breaks that
// take effect; on speed and tempo only where it meets a speed or tempo cell (otherwise they just scale its
// time); and on whether the channels of loop-start cells (E60) there have a loop running. A run that starts
// from a state met before, as far as that state reaches, is applied in one step unless a seek stops inside
// it; then it is walked. And a row that loops back from the state it last looped back from, but for its own
// channels' loop counts one lower, repeats the same pass: the passes up to where one of those channels stops
// looping are added in one step.
//
// Cost. Without runs a hostile file of a few KB nests loops (each E6F repeats its rows 16 times, and loops
// nest as deep as the song has channels) over 256 orders: 16 million rows and far more, times every loop mark
// (E60) on them. With
// them an inner loop that outer loops repeat is stepped through once per state of its own channels, however
// the outer loops' channels stand; a loop's passes after the second are added at once; and an order that
// repeats a pattern from the same loop state costs one step. What is left grows with the stored rows and
// the distinct loop states, not with the rows played.
struct TRunEnd {
    int32_t PatternDelay, TickCounter, Row, NextRow, NextOrderStep, Speed, Tempo;
    bool SpeedFree; // met no speed or tempo cell nor global-volume cell: fits any speed and tempo
    int32_t Speed0; // the speed it was walked at
    uint64_t Ticks; // ticks it lasted
    uint64_t Rows;  // row steps it took
    uint64_t Whole; // time it took (UINT64_MAX: it saturates the sum), when not speed free
    uint32_t Fraction;
    std::vector<uint8_t> Channels; // the loop channels of rows Low..L
    std::vector<uint8_t> Loops;    // and their end loop row and count
    std::vector<uint8_t> Marks;    // channel and loop row of the other channels whose loop row it set
    int32_t Low;                   // first row it starts
    std::vector<uint32_t> Visits;  // visits it adds to rows Low..
    TKelvoXMScanVolume Volume;     // at its end
};

struct TOpenRun {
    int32_t StartRow, Row, PatternDelay, NextRow, Speed, Tempo; // Row: the last row it may start; NextRow: RunNext
    uint32_t Clock;
    uint64_t SpeedSets, Ticks, Rows, Whole;
    uint32_t Fraction;
    std::array<uint8_t, 256> LoopRows, LoopCounts; // when it started
    std::vector<uint32_t> Visits;                  // row visit counts when it started
    TKelvoXMScanVolume Volume;                     // when it started
    // The state when Row last looped back inside the run, for repeating passes.
    struct {
        bool Valid;
        int32_t PatternDelay, NextRow, Speed, Tempo;
        uint64_t SpeedSets, Ticks, Rows, Whole;
        uint32_t Fraction;
        std::array<uint8_t, 256> LoopRows, LoopCounts;
        std::vector<uint32_t> Visits;
        TKelvoXMScanVolume Volume;
    } Pass;
};

// Channels of Cells in rows Low..High (Start indexes Cells by row), in the order of their first cell there.
void ChannelsIn(const std::vector<uint32_t>& Start, const std::vector<uint8_t>& Cells, int32_t Low, int32_t High,
                std::vector<uint8_t>& Channels) {
    Channels.clear();
    High = std::min(High, static_cast<int32_t>(Start.size()) - 2);
    if (Low > High)
        return;
    std::array<bool, 256> Seen = {};
    for (uint32_t I = Start[static_cast<size_t>(Low)]; I < Start[static_cast<size_t>(High) + 1]; ++I) {
        const uint8_t Channel = Cells[I];
        if (!Seen[Channel]) {
            Seen[Channel] = true;
            Channels.push_back(Channel);
        }
    }
}

// Channels with a pattern-loop cell (E6y, y > 0), or with a loop-start cell (E60) when Marks is set, in rows
// Low..High.
const std::vector<uint8_t>& ChannelsInRows(const TKelvoXMScanFlow& Flow, bool Marks, int32_t Low, int32_t High) {
    const uint64_t Key =
        uint64_t{Marks} << 63 | uint64_t{static_cast<uint32_t>(Low)} << 32 | static_cast<uint32_t>(High);
    const auto Known = Flow.Ranges.find(Key);
    if (Known != Flow.Ranges.end())
        return Known->second;
    std::vector<uint8_t>& Channels = Flow.Ranges[Key];
    if (Marks)
        ChannelsIn(Flow.MarkStart, Flow.MarkCells, Low, High, Channels);
    else
        ChannelsIn(Flow.LoopStart, Flow.LoopCells, Low, High, Channels);
    return Channels;
}

void LoopChannelsIn(const TKelvoXMScanFlow& Flow, int32_t Low, int32_t High, std::vector<uint8_t>& Channels) {
    Channels = ChannelsInRows(Flow, false, Low, High);
}

// Where a run goes after its first row, as its key holds it: the next row, or -1 - that row when it is in the
// next order. A run from an order's last row entered and one from a loop back on that row differ so.
int32_t RunNext(const TKelvoXMSongScan& S) {
    return S.NextOrder != S.Order ? -1 - S.NextRow : S.NextRow;
}

// Writes the key of a run into Key (kept by the caller, so that a look-up allocates nothing). A loop-start cell
// (E60) marks only while its channel's loop does not run, so the key holds that for the channels of such cells.
void RunKey(std::string& Key, const TKelvoXMSongScan& S, const TKelvoXMScanFlow& Flow, int32_t StartRow, int32_t Row,
            int32_t Low, int32_t PatternDelay, int32_t NextRow, const std::vector<uint8_t>& Channels,
            const std::array<uint8_t, 256>& LoopRows, const std::array<uint8_t, 256>& LoopCounts,
            const TKelvoXMScanVolume& Volume) {
    const int32_t Fields[] = {
        S.CurrentPattern, StartRow, Row, Low, PatternDelay, NextRow, JumpsIn(Flow, Low, Row) ? S.Order : -1};
    const std::vector<uint8_t>& Marks = ChannelsInRows(Flow, true, Low, Row);
    // Sized once and filled in place: runs are looked up for many rows, with keys of many channels.
    Key.resize(1 + sizeof Fields + 2 * Channels.size() + Marks.size());
    char* Out = Key.data();
    *Out++ = 'F';
    std::memcpy(Out, Fields, sizeof Fields);
    Out += sizeof Fields;
    for (const uint8_t Channel : Channels) {
        *Out++ = static_cast<char>(LoopRows[Channel]);
        *Out++ = static_cast<char>(LoopCounts[Channel]);
    }
    for (const uint8_t Channel : Marks)
        *Out++ = LoopCounts[Channel] == 0 ? 'm' : 'r';
    AppendVolume(Key, Flow, Volume);
}

// Turns the key into that of a run that met speed or tempo cells: it also holds its speed and tempo.
void SpeedKey(std::string& Key, int32_t Speed, int32_t Tempo) {
    Key[0] = 'S';
    const int32_t Fields[] = {Speed, Tempo};
    Key.append(reinterpret_cast<const char*>(Fields), sizeof Fields);
}

uint64_t RunPlace(const TKelvoXMSongScan& S, int32_t StartRow, int32_t Row) {
    return uint64_t{static_cast<uint32_t>(S.CurrentPattern)} << 40 | uint64_t{static_cast<uint32_t>(StartRow)} << 20 |
           static_cast<uint32_t>(Row);
}

size_t RowsCounted(int32_t Row) {
    return static_cast<size_t>(std::clamp(Row, -1, 255) + 1);
}

// Room for remembered runs and for runs being walked inside each other; the first rows a run may start from
// that are tried for each loop row.
constexpr size_t MaxRunBytes = size_t{32} << 20;
constexpr size_t MaxOpenRuns = 512;
constexpr size_t MaxLows = 8;

// Rows the walk steps through one at a time before it gives up and stops where it is (its bound): a bound on
// its cost for hostile files whose loops and orders never repeat a state that runs or stints could add at
// once. Songs of a few thousand rows, and loops that runs add, stay far below it. Every row stepped is a row
// step of playback, so a song the walk gives up on neither ends nor repeats within as many row steps as the
// renderer records states (tools/KelvoXMRenderSong.h).
constexpr uint64_t MaxWalkedRows = uint64_t{1} << 18;

// Longest quiet stretch handled in one step; a longer one ends mid-row and the walk takes it up again.
constexpr int64_t MaxQuietTicks = int64_t{1} << 31;

} // namespace

int64_t TKelvoXM::SongLength(int64_t Units, int64_t Target) {
    return ScanSongLength(Units, Target);
}

int64_t TKelvoXM::SongLengthFrom(int64_t Units, const TKelvoXMSongStart& From) {
    return ScanSongLength(Units, -1, &From);
}

TKelvoXMSongStart TKelvoXM::SongStartHere(int32_t Order, int32_t Row) const {
    const TKelvoXMModule& M = *Module;
    TKelvoXMSongStart Start;
    Start.Order = Order;
    Start.Row = Row;
    Start.Speed = M.Speed;
    Start.Tempo = M.Tempo;
    for (size_t I = 0; I < 256; ++I) {
        const TKelvoXMChannel& Channel = *M.PatternChannels[I];
        // The walk keeps loop rows and counts in bytes, as it sets them itself.
        Start.LoopRows[I] = static_cast<uint8_t>(Channel.PatternLoopRow);
        Start.LoopCounts[I] = static_cast<uint8_t>(Channel.PatternLoopCount);
    }
    return Start;
}

// Runs and stints pass over the states of the rows they add, so a walk that used them can come back to such a
// state unseen and find the repeat only later, where the song comes back to a state it recorded, or not before
// its bound. Such a walk is done again without them, row by row up to the walk's bound, to end at the first
// repeat or to show that none comes before the bound.
int64_t TKelvoXM::ScanSongLength(int64_t Units, int64_t Target, const TKelvoXMSongStart* From) {
    if (Target < 0) {
        SongLengthKind = slkEnd;
        SongLengthRows = 0;
    }
    if (Units <= 0 || Units > INT64_MAX / 60 || SampleRate == 0)
        return 0;
    bool Again = false;
    const int64_t Length = ScanSongLengthPass(Units, Target, From, true, Again);
    return Again ? ScanSongLengthPass(Units, Target, From, false, Again) : Length;
}

int64_t TKelvoXM::ScanSongLengthPass(int64_t Units, int64_t Target, const TKelvoXMSongStart* From, bool Shortcuts,
                                     bool& Again) {
    Again = false;
    auto Scan = std::make_unique<TKelvoXMSongScan>();
    TKelvoXMSongScan& S = *Scan;
    TKelvoXMModule& M = *Module;
    // The state that Play leaves, or From's. The first row step enters its order like any other order, so a way
    // back to it repeats the song.
    S.Speed = From ? From->Speed : M.InitialSpeed;
    const int32_t Tempo = From ? From->Tempo : M.InitialTempo;
    S.Tempo = Tempo != 0 ? Tempo : 125;
    S.TickCounter = S.Speed;
    S.Order = -1;
    if (From) {
        S.NextOrder = From->Order;
        S.NextRow = From->Row;
        S.LoopRows = From->LoopRows;
        S.LoopCounts = From->LoopCounts;
    }
    S.Width = std::clamp(M.ChannelCount, 0, 256);
    ScanResetRowVisits(S);

    const bool Seeking = Target >= 0;
    // Ticks last the whole frames that playback plays.
    const auto TickOf = [&](int32_t Tempo) {
        return TickTime(static_cast<uint64_t>(Units), SampleRate, FramesPerTick(Tempo));
    };
    bool Reached = false;
    std::unordered_map<std::string, TStintEnd> Stints;
    std::string Recording; // key of the stint being walked, empty when none is recorded
    uint64_t StintWhole = 0;
    uint32_t StintFraction = 0;
    uint64_t StintRows = 0;
    std::unordered_map<std::string, TRunEnd> Runs;
    std::unordered_map<uint64_t, std::vector<int32_t>> Lows; // first rows of the runs kept, per pattern and row
    size_t RunBytes = 0;
    std::vector<TOpenRun> Open; // runs being walked, the innermost last
    std::vector<uint8_t> Channels;
    std::string Key;
    RowSteps = 0;

    // The run just walked to its end is remembered.
    const auto CloseRun = [&](const TOpenRun& Run) {
        if (RunBytes > MaxRunBytes)
            return;
        const TKelvoXMScanFlow& Flow = *S.Flow[static_cast<size_t>(S.CurrentPattern)];
        TRunEnd End{S.PatternDelay,
                    S.TickCounter,
                    S.Row,
                    S.NextRow,
                    S.NextOrder - S.Order,
                    S.Speed,
                    S.Tempo,
                    // The global volume's slides count ticks, so a run over them fits only its own speed.
                    S.SpeedSets == Run.SpeedSets && Run.Speed > 0 && !Flow.Volume,
                    Run.Speed,
                    S.Ticks - Run.Ticks,
                    S.Rows == UINT64_MAX ? UINT64_MAX : S.Rows - Run.Rows,
                    0,
                    0,
                    {},
                    {},
                    {},
                    0,
                    {},
                    S.Volume};
        const uint64_t Fractions = (uint64_t{1} << 32) + S.Fraction - Run.Fraction;
        End.Whole = S.Whole == UINT64_MAX ? UINT64_MAX : S.Whole - Run.Whole - 1 + (Fractions >> 32);
        End.Fraction = static_cast<uint32_t>(Fractions);
        // Rows past 255 are not counted: a run there is taken to start anywhere above.
        size_t Low = 0;
        if (Run.Row <= 255)
            while (Low < Run.Visits.size() && S.RowVisits[Low] == Run.Visits[Low])
                ++Low;
        End.Low = static_cast<int32_t>(Low);
        for (size_t Row = Low; Row < Run.Visits.size(); ++Row)
            End.Visits.push_back(S.RowVisits[Row] - Run.Visits[Row]);
        LoopChannelsIn(Flow, End.Low, Run.Row, End.Channels);
        std::array<bool, 256> Keyed = {};
        for (const uint8_t Channel : End.Channels) {
            Keyed[Channel] = true;
            End.Loops.push_back(S.LoopRows[Channel]);
            End.Loops.push_back(S.LoopCounts[Channel]);
        }
        const int32_t PatternChannels = M.Patterns[S.CurrentPattern].Channels;
        for (int32_t Channel = 0; Channel < PatternChannels; ++Channel)
            if (!Keyed[static_cast<size_t>(Channel)] && S.LoopRowMarked[static_cast<size_t>(Channel)] >= Run.Clock) {
                End.Marks.push_back(static_cast<uint8_t>(Channel));
                End.Marks.push_back(S.LoopRows[static_cast<size_t>(Channel)]);
            }
        std::string Key;
        RunKey(Key, S, Flow, Run.StartRow, Run.Row, End.Low, Run.PatternDelay, Run.NextRow, End.Channels, Run.LoopRows,
               Run.LoopCounts, Run.Volume);
        if (!End.SpeedFree)
            SpeedKey(Key, Run.Speed, Run.Tempo);
        RunBytes += sizeof End + Key.size() + End.Channels.size() * 3 + End.Marks.size() + End.Visits.size() * 4 + 64;
        if (!Runs.emplace(std::move(Key), std::move(End)).second)
            return;
        std::vector<int32_t>& Known = Lows[RunPlace(S, Run.StartRow, Run.Row)];
        if (std::find(Known.begin(), Known.end(), static_cast<int32_t>(Low)) == Known.end() && Known.size() < MaxLows)
            Known.push_back(static_cast<int32_t>(Low));
    };
    // Applies a remembered run from the state it started from, unless a seek stops inside it: then it is walked.
    const auto ApplyRun = [&](const TRunEnd& End) {
        if (End.SpeedFree && S.Speed <= 0)
            return false;
        const uint64_t WholeBefore = S.Whole, TicksBefore = S.Ticks;
        const uint32_t FractionBefore = S.Fraction;
        if (End.SpeedFree) {
            const uint64_t Rows = End.Ticks / static_cast<uint64_t>(End.Speed0);
            const uint64_t Speed = static_cast<uint64_t>(S.Speed);
            AddManyTicks(S, TickOf(S.Tempo), Rows > UINT64_MAX / Speed ? UINT64_MAX : Rows * Speed);
        } else {
            const uint64_t Fractions = uint64_t{S.Fraction} + End.Fraction;
            S.Whole = SaturatingAdd(S.Whole, SaturatingAdd(End.Whole, Fractions >> 32));
            S.Fraction = static_cast<uint32_t>(Fractions);
            CountTicks(S, End.Ticks);
        }
        if (Seeking && S.Whole >= static_cast<uint64_t>(Target)) {
            S.Whole = WholeBefore;
            S.Fraction = FractionBefore;
            S.Ticks = TicksBefore;
            return false;
        }
        S.Rows = SaturatingAdd(S.Rows, End.Rows);
        for (size_t I = 0; I < End.Visits.size(); ++I)
            S.RowVisits[static_cast<size_t>(End.Low) + I] += End.Visits[I];
        S.PatternDelay = End.PatternDelay;
        // A run ends on the last tick of a row, which a run that fits any speed takes at this one.
        S.TickCounter = End.SpeedFree ? (End.PatternDelay + 1) * S.Speed - 1 : End.TickCounter;
        S.Row = End.Row;
        S.NextRow = End.NextRow;
        S.NextOrder = S.Order + End.NextOrderStep;
        S.Skipped = true;
        if (S.Flow[static_cast<size_t>(S.CurrentPattern)]->Volume)
            S.Volume = End.Volume;
        if (!End.SpeedFree) {
            S.Speed = End.Speed;
            S.Tempo = End.Tempo;
            ++S.SpeedSets;
        }
        for (size_t I = 0; I < End.Channels.size(); ++I) {
            const uint8_t Channel = End.Channels[I];
            S.LoopRows[Channel] = End.Loops[2 * I];
            S.LoopCounts[Channel] = End.Loops[2 * I + 1];
            S.LoopRowMarked[Channel] = S.Clock;
        }
        for (size_t I = 0; I < End.Marks.size(); I += 2) {
            S.LoopRows[End.Marks[I]] = End.Marks[I + 1];
            S.LoopRowMarked[End.Marks[I]] = S.Clock;
        }
        return true;
    };
    // A row that loops back from the state it last looped back from, but for its own channels' loop counts
    // one lower, repeats the same pass as long as all those channels keep looping: the passes up to there are
    // added in one step.
    std::vector<uint8_t> RowChannels;
    const auto RepeatPasses = [&](const TKelvoXMScanFlow& Flow) {
        if (Open.empty() || Open.back().Row != S.Row)
            return;
        auto& Pass = Open.back().Pass;
        const size_t Counted = RowsCounted(S.Row);
        // Only the pattern's channels change inside the order.
        const ptrdiff_t Width = std::clamp<ptrdiff_t>(M.Patterns[S.CurrentPattern].Channels, 0, 256);
        if (Pass.Valid && Pass.PatternDelay == S.PatternDelay && Pass.NextRow == S.NextRow && Pass.Speed == S.Speed &&
            Pass.Tempo == S.Tempo &&
            std::equal(S.LoopRows.begin(), S.LoopRows.begin() + Width, Pass.LoopRows.begin()) &&
            (!Flow.Volume || Pass.Volume == S.Volume) && !(Seeking && S.Whole >= static_cast<uint64_t>(Target))) {
            LoopChannelsIn(Flow, S.Row, S.Row, RowChannels);
            std::array<bool, 256> OnRow = {};
            int64_t Passes = 255;
            for (const uint8_t Channel : RowChannels) {
                OnRow[Channel] = true;
                if (S.LoopCounts[Channel] < 1 || Pass.LoopCounts[Channel] != S.LoopCounts[Channel] + 1)
                    Passes = 0;
                Passes = std::min<int64_t>(Passes, S.LoopCounts[Channel] - 1);
            }
            for (ptrdiff_t Channel = 0; Channel < Width && Passes > 0; ++Channel)
                if (!OnRow[static_cast<size_t>(Channel)] &&
                    Pass.LoopCounts[static_cast<size_t>(Channel)] != S.LoopCounts[static_cast<size_t>(Channel)])
                    Passes = 0;
            size_t Low = 0;
            while (Low < Counted && S.RowVisits[Low] == Pass.Visits[Low])
                ++Low;
            // The pass must not read the loop counts that differ.
            if (Passes > 0 && S.Row > 0) {
                LoopChannelsIn(Flow, static_cast<int32_t>(Low), S.Row - 1, Channels);
                for (const uint8_t Channel : Channels)
                    if (OnRow[Channel])
                        Passes = 0;
            }
            if (Passes > 0) {
                const uint64_t N = static_cast<uint64_t>(Passes);
                const uint64_t Fractions = (uint64_t{1} << 32) + S.Fraction - Pass.Fraction;
                const uint64_t PassWhole = S.Whole - Pass.Whole - 1 + (Fractions >> 32);
                const uint64_t PassFractions = N * static_cast<uint32_t>(Fractions) + S.Fraction;
                const uint64_t Units = PassWhole != 0 && N > UINT64_MAX / PassWhole ? UINT64_MAX : N * PassWhole;
                const uint64_t Whole = SaturatingAdd(S.Whole, SaturatingAdd(Units, PassFractions >> 32));
                if (!Seeking || Whole < static_cast<uint64_t>(Target)) {
                    S.Skipped = true;
                    S.Whole = Whole;
                    S.Fraction = static_cast<uint32_t>(PassFractions);
                    const uint64_t PassTicks = S.Ticks - Pass.Ticks;
                    CountTicks(S, PassTicks != 0 && N > UINT64_MAX / PassTicks ? UINT64_MAX : N * PassTicks);
                    S.Rows =
                        S.Rows == UINT64_MAX ? S.Rows : SaturatingAdd(S.Rows, SaturatingProduct(N, S.Rows - Pass.Rows));
                    if (S.SpeedSets != Pass.SpeedSets)
                        ++S.SpeedSets;
                    for (size_t Row = Low; Row < Counted; ++Row)
                        S.RowVisits[Row] += static_cast<uint32_t>(N * (S.RowVisits[Row] - Pass.Visits[Row]));
                    for (const uint8_t Channel : RowChannels)
                        S.LoopCounts[Channel] = static_cast<uint8_t>(S.LoopCounts[Channel] - N);
                }
            }
        }
        Pass.Valid = true;
        Pass.PatternDelay = S.PatternDelay;
        Pass.NextRow = S.NextRow;
        Pass.Speed = S.Speed;
        Pass.Tempo = S.Tempo;
        Pass.SpeedSets = S.SpeedSets;
        Pass.Ticks = S.Ticks;
        Pass.Rows = S.Rows;
        Pass.Whole = S.Whole;
        Pass.Fraction = S.Fraction;
        Pass.LoopRows = S.LoopRows;
        Pass.LoopCounts = S.LoopCounts;
        Pass.Volume = S.Volume;
        Pass.Visits.assign(S.RowVisits.begin(), S.RowVisits.begin() + static_cast<ptrdiff_t>(Counted));
    };
    // Applies the run from here to the end of Row when one is known from this state, else starts walking it.
    const auto TryRun = [&](const TKelvoXMScanFlow& Flow, int32_t StartRow, int32_t Row) {
        const auto Known = Lows.find(RunPlace(S, StartRow, Row));
        if (Known != Lows.end())
            for (const int32_t Low : Known->second) {
                const std::vector<uint8_t>& Channels = ChannelsInRows(Flow, false, Low, Row);
                RunKey(Key, S, Flow, StartRow, Row, Low, S.PatternDelay, RunNext(S), Channels, S.LoopRows, S.LoopCounts,
                       S.Volume);
                auto Run = Runs.find(Key);
                if (Run == Runs.end()) {
                    SpeedKey(Key, S.Speed, S.Tempo);
                    Run = Runs.find(Key);
                }
                if (Run != Runs.end()) {
                    if (ApplyRun(Run->second))
                        return true;
                    break;
                }
            }
        // A row that loops back again inside its own run is part of that run.
        if ((Open.empty() || Open.back().Row != Row) && Open.size() < MaxOpenRuns && RunBytes <= MaxRunBytes) {
            ++S.Clock;
            Open.push_back({StartRow,
                            Row,
                            S.PatternDelay,
                            RunNext(S),
                            S.Speed,
                            S.Tempo,
                            S.Clock,
                            S.SpeedSets,
                            S.Ticks,
                            S.Rows,
                            S.Whole,
                            S.Fraction,
                            S.LoopRows,
                            S.LoopCounts,
                            std::vector<uint32_t>(S.RowVisits.begin(),
                                                  S.RowVisits.begin() + static_cast<ptrdiff_t>(RowsCounted(Row))),
                            S.Volume,
                            {}});
        }
        return false;
    };

    // A song that repeats inside one order shows as a state met again where a loop or jump steps back; runs
    // pass over states without recording them, so in an order visit that used runs it may show late. The
    // visit is then walked again from its entry without runs, up to the first state met again or the walk's
    // bound. That ends the walk, so it happens once: the walk steps at most twice its bound.
    std::unique_ptr<TKelvoXMSongScan> Entry; // the state on entering the order being walked
    bool Exact = !Shortcuts;                 // walking it again, or walking without runs
    bool Resume = false;                     // from its entry

    // The target is reached at the first tick that starts at or after it; a seek leaves the module there.
    while (!S.Ended) {
        const bool Restored = Resume;
        if (Resume) {
            Resume = false;
            S = *Entry;
            Exact = true;
            Open.clear();
            Recording.clear();
        }
        // The entry row's effects are next.
        if (Restored)
            goto RowEffects;
        // Runs end when the next tick starts a row past theirs or leaves the pattern past its last row; a jump
        // ends them unkept.
        if (S.Jumped) {
            Open.clear();
            S.Jumped = false;
        }
        if (!Open.empty() && !S.EndAfterRow && int64_t{S.TickCounter} + 1 >= (int64_t{S.PatternDelay} + 1) * S.Speed) {
            const bool Leaving = S.NextOrder != S.Order;
            while (!Open.empty() && (Leaving || S.NextRow > Open.back().Row)) {
                CloseRun(Open.back());
                Open.pop_back();
            }
        }
        // The next tick leaves this order: the stint walked so far is complete.
        if (!Recording.empty() && !S.EndAfterRow && S.NextOrder != S.Order &&
            int64_t{S.TickCounter} + 1 >= (int64_t{S.PatternDelay} + 1) * S.Speed) {
            const uint64_t Fractions = (uint64_t{1} << 32) + S.Fraction - StintFraction;
            TStintEnd End{S.Speed,
                          S.Tempo,
                          S.PatternDelay,
                          S.TickCounter,
                          S.Row,
                          S.NextRow,
                          S.NextOrder - S.Order,
                          static_cast<int32_t>(S.OrderVisits[static_cast<size_t>(S.Order)]),
                          S.Looped,
                          S.Rows == UINT64_MAX ? UINT64_MAX : S.Rows - StintRows,
                          S.LoopRows,
                          S.LoopCounts,
                          S.Whole - StintWhole - 1 + (Fractions >> 32),
                          static_cast<uint32_t>(Fractions),
                          S.Volume};
            // A stint that ran into the saturated sum saturates it again from any later start, which is no
            // earlier than this one's.
            if (S.Whole == UINT64_MAX)
                End.Whole = UINT64_MAX;
            Stints.emplace(std::move(Recording), End);
            Recording.clear();
        }
        if (!ScanNextTick(S))
            break;
        if (S.Steps > MaxWalkedRows) {
            S.Ended = true;
            S.Bounded = true;
            break;
        }
        if (Seeking && S.Whole >= static_cast<uint64_t>(Target)) {
            Reached = true;
            break;
        }
        if (S.Entered) {
            // A stint that left its order in some other way is not kept.
            Recording.clear();
            Exact = !Shortcuts;
            S.Skipped = false;
            if (Shortcuts && !S.Ended && S.TickCounter == 0 && HasPattern(S) && S.Order >= 0 && S.Order < 256) {
                const TKelvoXMScanFlow& Flow = FlowOf(S, M.Patterns[S.CurrentPattern], S.CurrentPattern);
                std::string Key = StintKey(S, JumpsIn(Flow, 0, M.Patterns[S.CurrentPattern].Rows - 1));
                AppendVolume(Key, Flow, S.Volume);
                const auto Known = Stints.find(Key);
                if (Known != Stints.end()) {
                    const TStintEnd& End = Known->second;
                    const uint64_t Fractions = uint64_t{S.Fraction} + End.Fraction;
                    const uint64_t Whole = SaturatingAdd(S.Whole, SaturatingAdd(End.Whole, Fractions >> 32));
                    if (!Seeking || Whole < static_cast<uint64_t>(Target)) {
                        S.Whole = Whole;
                        S.Fraction = static_cast<uint32_t>(Fractions);
                        S.Speed = End.Speed;
                        S.Tempo = End.Tempo;
                        S.PatternDelay = End.PatternDelay;
                        S.TickCounter = End.TickCounter;
                        S.Row = End.Row;
                        S.NextRow = End.NextRow;
                        S.NextOrder = S.Order + End.NextOrderStep;
                        S.OrderVisits[static_cast<size_t>(S.Order)] = static_cast<uint32_t>(End.OrderVisits);
                        S.Looped = End.Looped;
                        S.Rows = SaturatingAdd(S.Rows, End.Rows);
                        S.LoopRows = End.LoopRows;
                        S.LoopCounts = End.LoopCounts;
                        if (Flow.Volume)
                            S.Volume = End.Volume;
                        S.RowVisitsOrder = S.Order;
                        S.Skipped = true;
                        continue;
                    }
                } else {
                    Recording = std::move(Key);
                    StintWhole = S.Whole;
                    StintFraction = S.Fraction;
                    StintRows = S.Rows;
                }
                if (!Entry)
                    Entry = std::make_unique<TKelvoXMSongScan>();
                *Entry = S;
            }
        }
    RowEffects:
        ScanRowEffects(S);
        if (S.Cycled && S.Skipped && !Exact && Entry && Entry->Order == S.Order) {
            Resume = true;
            continue;
        }
        // A run starts where the walk enters an order and where a row loops back.
        if (!Exact && !S.Ended && !S.EndAfterRow && !S.Jumped && S.TickCounter == 0 && HasPattern(S) && S.Order >= 0 &&
            S.Order < 256 && S.RowVisitsOrder == S.Order && (S.Entered || S.LoopedBack)) {
            const TKelvoXMScanFlow& Flow = *S.Flow[static_cast<size_t>(S.CurrentPattern)];
            if (S.Entered && TryRun(Flow, S.Row, M.Patterns[S.CurrentPattern].Rows - 1))
                continue;
            if (S.LoopedBack) {
                RepeatPasses(Flow);
                if (TryRun(Flow, S.Row, S.Row))
                    continue;
            }
        }
        const TTickTime Tick = TickOf(S.Tempo);
        AddTicks(S, Tick, 1);
        int64_t Quiet = ScanQuietTicks(S);
        // Inside a run that ends before the pattern does, the walk stops at each row's end to see where the run
        // ends.
        if (!Open.empty() && HasPattern(S) && Open.back().Row < M.Patterns[S.CurrentPattern].Rows - 1)
            Quiet = std::min<int64_t>(Quiet, (int64_t{S.PatternDelay} + 1) * S.Speed - 1 - S.TickCounter);
        if (Quiet <= 0)
            continue;
        // The quiet ticks start at the sums after 0 .. Quiet - 1 of them; a seek stops at the first one that
        // starts at or after the target.
        int64_t Before = Quiet;
        if (Seeking) {
            int64_t Low = 0;
            int64_t High = Quiet;
            while (Low < High) {
                const int64_t Mid = Low + (High - Low) / 2;
                if (WholeAfter(S, Tick, static_cast<uint64_t>(Mid)) >= static_cast<uint64_t>(Target))
                    High = Mid;
                else
                    Low = Mid + 1;
            }
            Before = Low;
        }
        AddTicks(S, Tick, static_cast<uint64_t>(Before));
        // Only the rest of the current row holds cells that slide the global volume.
        const int64_t RowLeft = (int64_t{S.PatternDelay} + 1) * S.Speed - 1 - S.TickCounter;
        if (HasPattern(S))
            SlideGlobalVolume(S, *S.Flow[static_cast<size_t>(S.CurrentPattern)], std::min(Before, RowLeft));
        if (Before < Quiet) {
            ScanAdvanceQuiet(S, Before + 1);
            Reached = true;
            break;
        }
        ScanAdvanceQuiet(S, Quiet);
    }

    // A repeat found late, or none found before the bound, may be a repeat that runs and stints hid.
    if ((S.Repeats || S.Bounded) && Shortcuts && (S.Skipped || S.Played->PassedOver)) {
        Again = true;
        return 0;
    }
    if (Seeking) {
        SeekTo(S, Reached);
    } else {
        SongLengthKind = S.Bounded ? slkBound : S.Repeats ? slkRepeat : slkEnd;
        SongLengthRows = S.Rows;
    }
    return static_cast<int64_t>(std::min<uint64_t>(S.Whole, INT64_MAX));
}

// Leaves the song as continuous playback has it just before the tick the walk stopped at, so that this tick is
// the next one played: its row is stepped to (not played again) and speed, tempo and the pattern loops are
// those of that moment. A target past the end leaves the song where the walk ended: ended without song loop,
// started again when the song loops from order 0, else at the position where it repeats.
void TKelvoXM::SeekTo(TKelvoXMSongScan& S, bool Reached) {
    TKelvoXMModule& M = *Module;
    TickRemaining = 0;
    if (!Reached && SongLoop && M.RestartPosition == 0) {
        S.Whole = 0;
        M.Restart();
        return;
    }
    M.Speed = static_cast<uint8_t>(S.Speed);
    M.Tempo = static_cast<uint8_t>(S.Tempo);
    M.JumpPending = false;
    M.JumpOrder = 0;
    M.JumpRow = 0;
    M.SongEnded = false;
    M.GlobalVolume = S.Volume.Volume;
    for (int32_t I = 0; I < 256; ++I) {
        TKelvoXMChannel& Channel = *M.PatternChannels[I];
        Channel.GlobalVolumeSlideStep = S.Volume.Slides[static_cast<size_t>(I)];
        Channel.PatternLoopRow = S.LoopRows[static_cast<size_t>(I)];
        Channel.PatternLoopCount = S.LoopCounts[static_cast<size_t>(I)];
        Channel.PatternLoopActive = S.LoopCounts[static_cast<size_t>(I)] != 0;
    }
    if (S.PastEnd) {
        // Playing on finds the end again and plays empty rows.
        M.SongEnded = true;
        M.PatternDelay = 0;
        M.TickCounter = S.Speed - 1;
        M.Order = M.OrderCount;
        M.RestAtSongEnd();
        return;
    }
    if (S.TickCounter == 0) {
        // A row starts: the walk has found the row but not played it; the next tick steps to it.
        M.PatternDelay = 0;
        M.TickCounter = S.Speed - 1;
        M.Order = S.Order;
        M.Row = S.Row;
        return;
    }
    // Inside a row: the row has played its first tick, so the song position already holds the row to step to
    // next, and the channels hold the row's cells for their tick effects.
    M.PatternDelay = S.PatternDelay;
    M.TickCounter = S.TickCounter - 1;
    M.CurrentPattern = S.CurrentPattern;
    M.Order = S.RowJumps ? S.NextOrder : S.Order;
    M.Row = S.RowJumps ? S.NextRow : S.Row + 1;
    for (int32_t I = 0; I < S.Width; ++I)
        M.PatternChannels[I]->Cell = M.Patterns[S.CurrentPattern].GetNote(S.Row, I);
}

bool TKelvoXM::ScanNextTick(TKelvoXMSongScan& S) {
    const TKelvoXMModule& M = *Module;
    S.Entered = false;
    S.TickCounter = static_cast<int32_t>(static_cast<uint32_t>(S.TickCounter) + 1);
    if (S.TickCounter >= (int64_t{S.PatternDelay} + 1) * S.Speed) {
        // The song ends or repeats where this row ends.
        S.Rows = SaturatingAdd(S.Rows, 1);
        if (S.EndAfterRow) {
            S.Ended = true;
            S.Looped = S.Looped || SongLoop;
            S.Repeats = true;
            return false;
        }
        S.PatternDelay = 0;
        S.TickCounter = 0;
        S.Row = S.NextRow;
        ++RowSteps;
        ++S.Steps;
        // The row search of playback: orders of patterns too short for the row are passed over, and past the
        // last order the song ends, or with song loop goes on at the restart position, once per row step.
        const int32_t Limit = std::clamp(M.OrderCount, 0, 256);
        bool Enters = S.NextOrder != S.Order;
        for (;;) {
            if (S.NextOrder < 0 || S.NextOrder >= Limit) {
                S.Ended = true;
                if (!SongLoop || Limit == 0) {
                    S.PastEnd = true;
                    return false;
                }
                // With song loop the song ends at the wrap, where playback goes on at the restart position;
                // a seek past the end leaves it there.
                S.Looped = true;
                S.Order = M.RestartPosition >= 0 && M.RestartPosition < Limit ? M.RestartPosition : 0;
                S.Row = 0;
                S.TickCounter = 0;
                S.PatternDelay = 0;
                return false;
            }
            if (Enters) {
                Enters = false;
                LeaveOrderVisit(S);
                S.Order = S.NextOrder;
                S.Entered = true;
                ++S.OrderVisits[static_cast<size_t>(S.Order)];
            }
            S.CurrentPattern = M.Orders[S.Order];
            const int32_t Rows = M.Patterns[S.CurrentPattern].Rows;
            if (S.Row >= 0 && S.Row < Rows)
                break;
            // A break past the pattern's end plays on from row 0 of the following order, as playback does; so
            // does a pattern of no rows, which playback passes over. A pattern's rows play whether or not it
            // stores cells for them.
            S.NextOrder = S.Order + 1;
            S.Row = 0;
            Enters = true;
        }
        const int32_t Rows = M.Patterns[S.CurrentPattern].Rows;
        S.NextOrder = S.Order;
        S.NextRow = S.Row + 1;
        if (S.NextRow >= Rows) {
            S.NextOrder = S.Order + 1;
            S.NextRow = 0;
        }
        ScanCountRowVisit(S);
        // Back at a row and loop state played before: the song repeats from here for ever.
        const bool Tail = S.Row >= StoredRows(M.Patterns[S.CurrentPattern]);
        const TKelvoXMFlowKey Key = FlowKeyOf(S, S.Order, S.Row);
        if (Tail ? Played(S, S.Row, true) : S.VisitKeys.Contains(Key) || S.Played->Keys.Contains(Key)) {
            S.Ended = true;
            S.Looped = S.Looped || SongLoop;
            S.Repeats = true;
            return false;
        }
        if (Tail)
            RecordTail(S, S.Row, S.Row);
        else
            S.VisitKeys.Insert(Key);
    }
    return true;
}

// Ticks after the current one that change nothing but the time and the position: the rest of the row, and
// when the song moves on to the next row of the same pattern and that row holds no cells, every cell-less row
// up to the pattern's end that it does not visit once too often (that row ends the walk and is walked as
// usual).
int64_t TKelvoXM::ScanQuietTicks(const TKelvoXMSongScan& S) const {
    if (S.Ended || S.Speed <= 0 || !HasPattern(S))
        return 0;
    int64_t Quiet = (int64_t{S.PatternDelay} + 1) * S.Speed - 1 - S.TickCounter;
    if (Quiet < 0)
        return 0;
    const TKelvoXMPattern& Pattern = Module->Patterns[S.CurrentPattern];
    if (S.EndAfterRow || S.NextOrder != S.Order || S.NextRow != S.Row + 1 || S.NextRow < StoredRows(Pattern))
        return std::min(Quiet, MaxQuietTicks);
    // The stretch ends before a row that it would step to in a state met before: that row step ends the walk.
    const int32_t Repeat = FirstPlayedTailRow(S, S.NextRow, Pattern.Rows - 1);
    Quiet += (int64_t{Repeat >= 0 ? Repeat : Pattern.Rows} - S.NextRow) * S.Speed;
    return std::min(Quiet, MaxQuietTicks);
}

// Moves the position on by Ticks of a quiet stretch, counting the visits of the rows it enters.
void TKelvoXM::ScanAdvanceQuiet(TKelvoXMSongScan& S, int64_t Ticks) {
    const int64_t Left = (int64_t{S.PatternDelay} + 1) * S.Speed - 1 - S.TickCounter;
    if (Ticks <= Left) {
        S.TickCounter = static_cast<int32_t>(S.TickCounter + Ticks);
        return;
    }
    Ticks -= Left;
    const int64_t Rows = (Ticks - 1) / S.Speed + 1;
    S.Rows = SaturatingAdd(S.Rows, static_cast<uint64_t>(Rows));
    const int64_t First = S.Row + 1;
    S.RowJumps = false;
    for (int64_t Row = First; Row < First + Rows && Row <= 255; ++Row)
        ++S.RowVisits[Row];
    RecordTail(S, static_cast<int32_t>(First), static_cast<int32_t>(First + Rows - 1));
    S.PatternDelay = 0;
    S.TickCounter = static_cast<int32_t>((Ticks - 1) % S.Speed);
    S.Row = static_cast<int32_t>(First + Rows - 1);
    S.NextRow = S.Row + 1;
    if (S.NextRow >= Module->Patterns[S.CurrentPattern].Rows) {
        S.NextOrder = S.Order + 1;
        S.NextRow = 0;
    }
}

void TKelvoXM::ScanCountRowVisit(TKelvoXMSongScan& S) {
    if (S.RowVisitsOrder != S.Order || S.Entered)
        ScanResetRowVisits(S);
    if (S.Row >= 0 && S.Row <= 255)
        ++S.RowVisits[S.Row];
}

void TKelvoXM::ScanResetRowVisits(TKelvoXMSongScan& S) {
    S.RowVisitsOrder = S.Order;
    S.RowVisits.fill(0);
}

// The flow cells of the row on its first tick, in channel order as playback runs them: a later channel's jump,
// break or loop overrides what an earlier one set, and a break keeps the order of a jump or loop before it.
void TKelvoXM::ScanRowEffects(TKelvoXMSongScan& S) {
    S.LoopedBack = false;
    S.Cycled = false;
    if (!HasPattern(S))
        return;
    const TKelvoXMModule& M = *Module;
    const TKelvoXMScanFlow& Flow = FlowOf(S, M.Patterns[S.CurrentPattern], S.CurrentPattern);
    if (S.TickCounter != 0) {
        SlideGlobalVolume(S, Flow, 1);
        return;
    }
    bool Pending = false;
    bool JumpCells = false;
    int32_t JumpOrder = 0;
    int32_t JumpRow = 0;
    const bool Stored = S.Row >= 0 && static_cast<size_t>(S.Row) + 1 < Flow.RowStart.size();
    const uint32_t First = Stored ? Flow.RowStart[static_cast<size_t>(S.Row)] : 0;
    const uint32_t Last = Stored ? Flow.RowStart[static_cast<size_t>(S.Row) + 1] : 0;
    for (uint32_t I = First; I < Last; ++I) {
        const TKelvoXMScanFlow::TCell& Cell = Flow.Cells[I];
        const size_t Channel = static_cast<size_t>(Cell.Channel);
        const int32_t Parameter = Cell.Parameter;
        switch (Cell.Effect) {
        case 11:
            JumpOrder = Parameter;
            if (!Pending)
                JumpRow = 0;
            Pending = true;
            JumpCells = true;
            break;
        case 13:
            if (!Pending)
                JumpOrder = S.Order + 1;
            JumpRow = Parameter;
            Pending = true;
            JumpCells = true;
            break;
        case 15:
            if (Parameter < 32)
                S.Speed = Parameter;
            else
                S.Tempo = Parameter;
            ++S.SpeedSets;
            break;
        case 16:
            // Playback clamps it when the tick ends in a sounding channel, before any slide reads it.
            S.Volume.Volume = std::min(Parameter, 64);
            break;
        case 17:
            if (Parameter != 0)
                S.Volume.Slides[Channel] = static_cast<int8_t>(((Parameter >> 4) & 15) - (Parameter & 15));
            break;
        case 14: {
            const int32_t X = (Parameter >> 4) & 15;
            const int32_t Y = Parameter & 15;
            if (X == 6 && Y > 0) {
                // A count of 0 is a loop that does not run.
                uint8_t& Count = S.LoopCounts[Channel];
                Count = Count != 0 ? static_cast<uint8_t>(Count - 1) : static_cast<uint8_t>(Y);
                if (Count != 0) {
                    JumpOrder = S.Order;
                    JumpRow = S.LoopRows[Channel];
                    Pending = true;
                }
            } else if (X == 6) {
                if (S.LoopCounts[Channel] == 0) {
                    S.LoopRows[Channel] = static_cast<uint8_t>(S.Row);
                    S.LoopRowMarked[Channel] = S.Clock;
                }
            } else if (X == 0xE) {
                S.PatternDelay = Y;
            }
            break;
        }
        default:
            break;
        }
    }
    S.RowJumps = Pending;
    if (!Pending)
        return;
    S.NextOrder = JumpOrder;
    S.NextRow = JumpRow;
    if (JumpCells)
        S.Jumped = true;
    else
        S.LoopedBack = true;
    // Back to a row of this order: the song repeats only when it comes back to a state it has been in; loop
    // counts that differ, or a row not yet played, are no repeat.
    if (JumpOrder == S.Order && JumpRow <= S.Row && JumpRow >= 0) {
        S.Cycled = Played(S, JumpRow, false);
        S.EndAfterRow = S.Cycled;
    }
}
