#include "tracker/KelvoXMEnvelopeHandler.h"

#include <algorithm>

namespace {

int32_t Low32(int64_t Value) {
    return static_cast<int32_t>(static_cast<uint32_t>(Value));
}

} // namespace

void TKelvoXMEnvelopeHandler::Assign(const TKelvoXMEnvelopeHandler& Other) {
    Envelope = Other.Envelope;
    KeyHeld = Other.KeyHeld;
    Position = Other.Position;
    Segment = Other.Segment;
    NextPoint = Other.NextPoint;
    Value = Other.Value;
    Slope = Other.Slope;
}

int32_t TKelvoXMEnvelopeHandler::SetPosition(int32_t TickPosition) {
    Position = TickPosition;
    Segment = 0;
    Value = 0;
    if (Envelope) {
        const TKelvoXMEnvelope& E = *Envelope;
        const TKelvoXMEnvelopePoint* P = E.Points;
        // The loaders keep the count within the point slots; the bound only protects the reads.
        const int32_t N = std::clamp<int32_t>(E.PointCount, 0, 13);
        for (int32_t I = 0; I < N && P[I].Tick <= Position; ++I) {
            Segment = I;
            // A held sustain point on this very tick keeps the cursor, as it does when Step reaches it.
            if (KeyHeld && E.SustainEnabled && E.SustainPoint == I && P[I].Tick == Position)
                break;
        }
        if (E.LoopEnabled && Segment == E.LoopEnd && E.LoopStart >= 0 && E.LoopStart < 13) {
            Segment = E.LoopStart;
            Position = P[Segment].Tick;
        }
        if (Segment < N - 1) {
            const int64_t C = P[Segment].Tick;
            const int64_t D = P[Segment + 1].Tick;
            const int64_t Y0 = P[Segment].Value;
            const int64_t Y1 = P[Segment + 1].Value;
            if (C == D) {
                Slope = 0;
                Value = Low32(Y0 * 65536);
            } else {
                Slope = Low32((Y1 - Y0) * 65536 / (D - C));
                Value = Low32(Y0 * 65536 + static_cast<int64_t>(Slope) * (Position - C));
            }
        } else if (N > 0) {
            Value = Low32(static_cast<int64_t>(P[N - 1].Value) * 65536);
        }
    }
    NextPoint = Segment + 1;
    return NextPoint;
}

int32_t TKelvoXMEnvelopeHandler::Step() {
    if (!Envelope || !Envelope->Enabled || Envelope->PointCount <= 0)
        return 0;
    const TKelvoXMEnvelope& E = *Envelope;
    const TKelvoXMEnvelopePoint* P = E.Points;
    const int32_t N = std::min<int32_t>(E.PointCount, 13);
    const bool Loops = E.LoopEnabled && E.LoopStart >= 0 && E.LoopStart < N;
    auto HeldAt = [&](int32_t Point) { return KeyHeld && E.SustainEnabled && E.SustainPoint == Point; };
    auto StandsOnHeldSustain = [&] {
        return HeldAt(Segment) && Segment >= 0 && Segment < N && P[Segment].Tick == Position;
    };
    auto EnterSegment = [&] {
        if (Segment + 1 < N) {
            const int64_t C = P[Segment].Tick;
            const int64_t D = P[Segment + 1].Tick;
            Value = Low32(int64_t{P[Segment].Value} * 65536);
            Slope = C == D ? 0 : Low32((int64_t{P[Segment + 1].Value} - P[Segment].Value) * 65536 / (D - C));
        } else {
            Value = Low32(int64_t{P[N - 1].Value} * 65536);
            Slope = 0;
        }
        NextPoint = Segment + 1;
    };
    // A sustain point on the loop end holds the cursor there before the wrap while the key is held; once the
    // key is up the wrap that waited is due.
    if (Loops && Segment == E.LoopEnd && Segment >= 0 && Segment < N && P[Segment].Tick == Position &&
        !HeldAt(Segment)) {
        Segment = E.LoopStart;
        Position = P[Segment].Tick;
        EnterSegment();
    }
    // Points that share a tick are passed in one step, or the cursor would wait for ever on a position it
    // already holds. Each pass either moves to a later point or wraps once, so N + 1 passes end any chain.
    // A held sustain point stops the chain: a point after it on the same tick waits for the key-off.
    for (int32_t Pass = 0;
         Pass <= N && NextPoint >= 0 && NextPoint < N && P[NextPoint].Tick <= Position && !StandsOnHeldSustain();
         ++Pass) {
        Segment = NextPoint;
        const bool HeldBeforeWrap = Loops && E.LoopEnd == Segment && HeldAt(Segment);
        if (Loops && E.LoopEnd == Segment && !HeldBeforeWrap) {
            Segment = E.LoopStart;
            Position = P[Segment].Tick;
        }
        EnterSegment();
        if (HeldBeforeWrap)
            break;
    }
    const int32_t Result = Value >> 16;
    if (NextPoint >= N)
        return Result;
    if (!StandsOnHeldSustain()) {
        Value = Low32(int64_t{Value} + Slope);
        Position = Low32(int64_t{Position} + 1);
    }
    return Result;
}
