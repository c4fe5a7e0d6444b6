/*
 * Holds an animation as a list of texture frames that it owns, plus a current Frame and a Phase in
 * [0, 1) that picks the frame as trunc(Count * Phase). Add takes ownership of each texture, grows
 * storage by doubling and keeps the largest frame size. Drawing and collision lookups wrap Frame
 * into range before indexing, so a Frame stored while the animation was empty is corrected on
 * first use.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "render/RenderBase.h"

TAnimation::~TAnimation() {
    for (int32_t I = 0; I < Count; I++) {
        delete Frames[static_cast<size_t>(I)];
        Frames[static_cast<size_t>(I)] = nullptr;
    }
    Frames.clear();
    Count = 0;
}

void TAnimation::Add(TTexture* Texture) {
    if (!Texture) {
        return;
    }
    size_t Capacity = Frames.size();
    // For example, a size of 3 with Count 3 grows to 6, and an empty vector grows to 1.
    if (static_cast<size_t>(Count) >= Capacity) {
        Capacity = Capacity == 0 ? 1 : Capacity;
        while (Capacity <= static_cast<size_t>(Count)) {
            Capacity *= 2;
        }
        try {
            // At this Count, the Count++ below would overflow.
            if (Count == std::numeric_limits<int32_t>::max()) {
                throw std::length_error("too many animation frames");
            }
            Frames.resize(Capacity, nullptr);
        } catch (...) {
            // Ownership was passed in, so the frame must not leak.
            delete Texture;
            throw;
        }
    }
    Frames[static_cast<size_t>(Count)] = Texture;
    Count++;
    MaxWidth = std::max(MaxWidth, Texture->Width);
    MaxHeight = std::max(MaxHeight, Texture->Height);
}

void TAnimation::Reset() {
    Frame = 0;
    Phase = 0.0f;
}

void TAnimation::UploadAll() {
    for (int32_t I = 0; I < Count; I++) {
        Frames[static_cast<size_t>(I)]->Upload();
    }
}

void TAnimation::UnloadAll() {
    for (int32_t I = 0; I < Count; I++) {
        Frames[static_cast<size_t>(I)]->Unload();
    }
}

void TAnimation::DirtyAll() {
    for (int32_t I = 0; I < Count; I++) {
        Frames[static_cast<size_t>(I)]->Dirty = true;
    }
}

void TAnimation::SetFrame(int32_t Index) {
    if (Count <= 0) {
        // With no frames, the index is stored as given, and Draw wraps it later.
        Frame = Index;
        return;
    }
    // The same result as adding or subtracting Count until it fits, without the loop.
    int32_t Wrapped = Index % Count;
    if (Wrapped < 0) {
        Wrapped += Count;
    }
    Frame = Wrapped;
}

void TAnimation::NextFrame() {
    // The addition is done unsigned, so INT32_MAX does not overflow; it wraps to INT32_MIN, and
    // SetFrame's modulo brings it back into range. For example, with Count 3, Frame 2 becomes 3
    // and then 0.
    SetFrame(static_cast<int32_t>(static_cast<uint32_t>(Frame) + 1u));
}

void TAnimation::SetPhase(bool Clamp, float NewPhase) {
    if (!std::isfinite(NewPhase)) {
        NewPhase = 0.0f;
    }
    if (!Clamp) {
        // This keeps the fractional part; for example, -0.25 stays -0.25 and the first loop turns
        // it into 0.75. The second loop covers a tiny negative value that rounds up to 1.0 when 1
        // is added.
        Phase = NewPhase - std::trunc(NewPhase);
        while (Phase < 0.0f) {
            Phase += 1.0f;
        }
        while (Phase >= 1.0f) {
            Phase -= 1.0f;
        }
    } else if (Count > 0) {
        // The upper bound keeps Count * Phase below Count; for example, Count 4 gives 0.75, which
        // selects frame 3.
        double Last = static_cast<double>(Count - 1) / static_cast<double>(Count);
        Phase = static_cast<float>(std::min(Last, static_cast<double>(std::max(NewPhase, 0.0f))));
    } else {
        // With no frames, Phase is simply clamped to [0, 1].
        Phase = NewPhase > 0.0f ? std::min(NewPhase, 1.0f) : 0.0f;
    }
    float Position = static_cast<float>(Count) * Phase;
    SetFrame(static_cast<int32_t>(std::trunc(Position)));
}

void TAnimation::AdvancePhase(bool Clamp, float Delta) {
    SetPhase(Clamp, Phase + Delta);
}

void TAnimation::Draw(float X, float Y, float W, float H, float R, float G, float B, float A) {
    if (Count <= 0) {
        return;
    }
    // Frame may have been stored while Count was 0, so it is wrapped again before indexing.
    SetFrame(Frame);
    TTexture* Texture = Frames[static_cast<size_t>(Frame)];
    Texture->Draw(0.0f, 0.0f, static_cast<float>(Texture->Width), static_cast<float>(Texture->Height), X, Y, W, H, R, G,
                  B, A);
}

void TAnimation::DrawRect(float SrcX, float SrcY, float SrcW, float SrcH, float X, float Y, float W, float H, float R,
                          float G, float B, float A) {
    if (Count <= 0) {
        return;
    }
    SetFrame(Frame);
    Frames[static_cast<size_t>(Frame)]->Draw(SrcX, SrcY, SrcW, SrcH, X, Y, W, H, R, G, B, A);
}

PCollisionMap TAnimation::GetCollisionMap(bool Mirrored) {
    if (Count <= 0) {
        return nullptr;
    }
    SetFrame(Frame);
    return Frames[static_cast<size_t>(Frame)]->GetCollisionMap(Mirrored);
}
