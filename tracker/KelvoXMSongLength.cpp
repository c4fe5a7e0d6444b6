// How long the song plays, found by walking its orders, rows and ticks with the flow effects (speed, tempo,
// position jump, pattern break, pattern loop, pattern delay) and no audio. The walk works on copies of the
// sequencer state and touches the module only to seek.
//
// Every loop is bounded: the walk ends at the first order without a playable pattern, on the first tick of
// the first order it enters again, at the end of a row that jumps past the last order, or once a row of one
// order has been visited more often than the pattern has rows.
//
// Time is summed in the caller's unit with 32 fraction bits. A tick lasts 60 / (tempo x 24) seconds, so its
// length is (60 x units) << 32 / (tempo x 24); that numerator needs more than 64 bits, so whole units and
// the fraction are divided apart (exactly the same quotient) and summed with a carry.
#include <algorithm>
#include <array>
#include <memory>

#include "tracker/KelvoXM.h"

struct TKelvoXMSongScan {
    int32_t Speed = 0;
    int32_t Tempo = 0;
    int32_t PatternDelay = 0;
    int32_t TickCounter = 0;
    int32_t CurrentPattern = 0; // -1 past the order list, -2 a pattern without cells
    int32_t Row = 0;
    int32_t NextRow = 0;
    int32_t Order = 0;
    int32_t NextOrder = 0;
    bool Ended = false;
    bool Looped = false;
    bool EndAfterRow = false; // a jump ended the song: the rest of its row still plays
    std::array<uint32_t, 256> OrderVisits = {};
    std::array<uint32_t, 256> RowVisits = {};
    int32_t RowVisitsOrder = 0;
    std::array<uint8_t, 256> LoopRows = {};
    std::array<uint8_t, 256> LoopCounts = {};
    uint64_t Whole = 0;    // elapsed units
    uint32_t Fraction = 0; // and their fraction, 2^32 = 1
};

namespace {

bool HasPattern(const TKelvoXMSongScan& Scan) {
    return Scan.CurrentPattern >= 0 && Scan.CurrentPattern <= 255;
}

// Rows are walked as the player plays them: a pattern over the row limit has no cells but its rows play empty.
bool IsPlayable(const TKelvoXMPattern& Pattern) {
    return !Pattern.Notes.empty() || Pattern.Rows > KelvoXMMaxPatternRows;
}

} // namespace

int64_t TKelvoXM::SongLength(int64_t Units, int64_t Target) {
    return ScanSongLength(Units, Target);
}

int64_t TKelvoXM::ScanSongLength(int64_t Units, int64_t Target) {
    // 60 x units must fit 64 bits.
    if (Units <= 0 || Units > INT64_MAX / 60)
        return 0;
    auto Scan = std::make_unique<TKelvoXMSongScan>();
    TKelvoXMSongScan& S = *Scan;
    TKelvoXMModule& M = *Module;
    S.Speed = M.InitialSpeed;
    S.Tempo = M.InitialTempo;
    S.TickCounter = M.InitialSpeed;
    ScanResetRowVisits(S);

    const bool Seeking = Target >= 0;
    const uint64_t Minute = static_cast<uint64_t>(Units) * 60;
    bool Reached = false;
    // The target is reached at the first tick that starts at or after it; a seek leaves the module there.
    while (!S.Ended && ScanNextTick(S)) {
        if (Seeking && S.Whole >= static_cast<uint64_t>(Target)) {
            Reached = true;
            break;
        }
        ScanRowEffects(S);
        const uint64_t Divisor = static_cast<uint64_t>(S.Tempo) * 24;
        const uint64_t Fraction = S.Fraction + ((Minute % Divisor) << 32) / Divisor;
        S.Fraction = static_cast<uint32_t>(Fraction);
        const uint64_t Add = Minute / Divisor + (Fraction >> 32);
        S.Whole = S.Whole > UINT64_MAX - Add ? UINT64_MAX : S.Whole + Add;
    }

    if (Seeking) {
        // A target past the end leaves the song at its end, so a song without loop stays ended when it plays
        // on. The module never gets the walk's marks for a missing pattern.
        M.TickCounter = S.TickCounter;
        M.CurrentPattern = HasPattern(S) ? S.CurrentPattern : 0;
        M.Row = S.Row;
        M.Order = S.Order;
        M.JumpRow = S.NextRow;
        M.JumpOrder = S.NextOrder;
        M.SongEnded = (S.Ended || !Reached) && !SongLoop;
        if ((S.Looped || !Reached) && SongLoop && M.RestartPosition == 0) {
            S.Whole = 0;
            M.CurrentPattern = 0;
            M.Row = 0;
            M.Order = 0;
            M.JumpOrder = 0;
            M.JumpRow = 1;
            M.Restart();
        }
    }
    return static_cast<int64_t>(std::min<uint64_t>(S.Whole, INT64_MAX));
}

bool TKelvoXM::ScanNextTick(TKelvoXMSongScan& S) {
    const TKelvoXMModule& M = *Module;
    S.TickCounter = static_cast<int32_t>(static_cast<uint32_t>(S.TickCounter) + 1);
    if (S.TickCounter >= (int64_t{S.PatternDelay} + 1) * S.Speed) {
        // Playback finishes the row of a jump before it leaves, so the song ends where that row does.
        if (S.EndAfterRow) {
            S.Ended = true;
            return false;
        }
        S.PatternDelay = 0;
        S.TickCounter = 0;
        S.Row = S.NextRow;
        for (;;) {
            if (S.NextOrder != S.Order) {
                S.Order = S.NextOrder;
                if (S.Order >= 0 && S.Order < 256) {
                    if (S.OrderVisits[S.Order] > 0) {
                        S.Ended = true;
                        S.Looped = S.Looped || SongLoop;
                    }
                    ++S.OrderVisits[S.Order];
                }
            }
            S.CurrentPattern = S.Order >= 0 && S.Order < 256 && S.Order < M.OrderCount ? M.Orders[S.Order] : -1;
            if (HasPattern(S) && !IsPlayable(M.Patterns[S.CurrentPattern]))
                S.CurrentPattern = -2;
            S.NextOrder = S.Order;
            if (!HasPattern(S))
                return false;
            const int32_t Rows = M.Patterns[S.CurrentPattern].Rows;
            if (S.Row >= 0 && S.Row < Rows)
                break;
            // A break past the pattern's end plays on from row 0 of the following order, as playback does.
            S.NextOrder = S.Order + 1;
            S.Row = 0;
        }
        const int32_t Rows = M.Patterns[S.CurrentPattern].Rows;
        S.NextRow = S.Row + 1;
        if (S.NextRow >= Rows) {
            S.NextOrder = S.Order + 1;
            S.NextRow = 0;
        }
        ScanCountRowVisit(S);
    }
    if (S.Speed == 0)
        S.Speed = 1;
    return true;
}

void TKelvoXM::ScanCountRowVisit(TKelvoXMSongScan& S) {
    if (S.RowVisitsOrder != S.Order)
        ScanResetRowVisits(S);
    if (S.Row < 0 || S.Row > 255)
        return;
    const int64_t Rows = HasPattern(S) ? Module->Patterns[S.CurrentPattern].Rows : 64;
    if (++S.RowVisits[S.Row] > Rows)
        S.Ended = true;
}

void TKelvoXM::ScanResetRowVisits(TKelvoXMSongScan& S) {
    S.RowVisitsOrder = S.Order;
    S.RowVisits.fill(0);
}

void TKelvoXM::ScanRowEffects(TKelvoXMSongScan& S) {
    if (!HasPattern(S))
        return;
    const TKelvoXMModule& M = *Module;
    const TKelvoXMPattern& Pattern = M.Patterns[S.CurrentPattern];
    const bool FirstTick = S.TickCounter == 0;
    int32_t Jump = -1;
    int32_t Break = -1;
    int32_t Loop = -1;
    for (int32_t Channel = 0; Channel < Pattern.Channels; ++Channel) {
        const TKelvoXMPatternNote Cell = Pattern.GetNote(S.Row, Channel);
        const int32_t Parameter = Cell.EffectParameter;
        switch (Cell.Effect) {
        case 11:
            Jump = Parameter;
            break;
        case 13:
            Break = Parameter;
            break;
        case 15:
            if (FirstTick) {
                if (Parameter < 32)
                    S.Speed = Parameter;
                else
                    S.Tempo = Parameter;
            }
            break;
        case 14: {
            const int32_t X = (Parameter >> 4) & 15;
            const int32_t Y = Parameter & 15;
            if (!FirstTick || X == 0xD)
                break;
            if (X == 6 && Y > 0) {
                uint8_t& Count = S.LoopCounts[Channel];
                if (Count != 0) {
                    if (--Count > 0)
                        Loop = S.LoopRows[Channel];
                } else {
                    Count = static_cast<uint8_t>(Y);
                    Loop = S.LoopRows[Channel];
                }
            } else if (X == 6) {
                S.LoopRows[Channel] = static_cast<uint8_t>(S.Row);
            } else if (X == 0xE) {
                S.PatternDelay = Y;
            }
            break;
        }
        default:
            break;
        }
    }
    if (FirstTick) {
        if (Loop >= 0) {
            S.NextOrder = S.Order;
            S.NextRow = Loop + (S.PatternDelay != 0 ? 1 : 0);
        } else if ((Jump >= 0 || Break >= 0) && SongLoop) {
            if (Jump < 0)
                Jump = S.Order + 1;
            if (Break < 0)
                Break = 0;
            if (Jump < 256 && (Jump != S.Order || Break != S.Row)) {
                S.NextOrder = Jump;
                S.NextRow = Break;
                if (Jump == S.Order) {
                    if (S.OrderVisits[S.Order] >= static_cast<uint32_t>(std::max(Pattern.Rows, 0)))
                        S.EndAfterRow = true;
                    ++S.OrderVisits[S.Order];
                }
                if (S.NextOrder >= M.OrderCount) {
                    S.NextOrder = M.RestartPosition < M.OrderCount ? M.RestartPosition : 0;
                    S.EndAfterRow = true;
                    S.Looped = true;
                }
            }
        }
    }
    if (S.Tempo == 0)
        S.Tempo = 1;
}
