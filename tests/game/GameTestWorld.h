#pragma once
// Small in-memory sprites standing in for the game's art, so that world, collisions and rules run headless.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "game/GameCore.h"
#include "render/RenderBase.h"

namespace gametest {

// An RGBA texture whose pixel (x, y) is opaque where Solid says so, with both collision trees.
inline TTexture* MaskTexture(int32_t Width, int32_t Height, const std::function<bool(int, int)>& Solid) {
    auto* Pixels = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(Width) * Height * 4));
    for (int Y = 0; Y < Height; ++Y)
        for (int X = 0; X < Width; ++X) {
            uint8_t* P = Pixels + (static_cast<size_t>(Y) * Width + X) * 4;
            P[0] = P[1] = P[2] = 200;
            P[3] = Solid(X, Y) ? 255 : 0;
        }
    return new TTexture(Pixels, Width, Height, tfRGBA8888, false, false, true);
}

inline TTexture* BoxTexture(int32_t Width, int32_t Height) {
    return MaskTexture(Width, Height, [](int, int) { return true; });
}

inline TAnimation* BoxAnimation(int32_t Width, int32_t Height) {
    auto* A = new TAnimation();
    A->Add(BoxTexture(Width, Height));
    return A;
}

// Sprite sizes of the test world.
constexpr int PlatformW = 64, PlatformH = 16;
constexpr int SpringW = 16, SpringH = 8;
constexpr int StarW = 8, StarH = 8;
constexpr int MonsterW = 16, MonsterH = 16;
constexpr int PlayerW = 20, PlayerH = 40;
constexpr int ShotW = 4, ShotH = 4;
constexpr int CloudW = 64, CloudH = 32;

uint64_t NextTestSeed();

// Installs rectangular sprites as the game's resources, a reproducible random generator and a cue
// recorder; restores everything afterwards.
class GameWorldFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Puts every platform out of play (below the screen, no parts, inactive).
    void ClearPlatforms();
    // Places platform I as a still, solid, active platform at (X, Y) without parts.
    TPlatform& PlacePlatform(int I, float X, float Y);

    // Runs one update at f = 1 after advancing the logic clock by Ms milliseconds.
    void Step(int64_t Ms = 17, float Dt = 1.0f / 60.0f);

    // A game with every platform out of play and the player falling freely in the middle of the screen.
    void StartGame() {
        EnterGame();
        ClearPlatforms();
        StateStartTime = LogicTime - 1000;
        TPlayer& Pl = CurrentState.Player;
        Pl.X = 240.0f;
        Pl.Y = 500.0f;
        Pl.State = psDown;
        Pl.RiseSpeed = 0.0f;
        Pl.FallSpeed = 0.0f;
        Cues.clear();
    }
    TPlayer& Player() { return CurrentState.Player; }

public:
    static std::vector<int32_t> Cues;
    static uint64_t SeedCounter;
};

} // namespace gametest
