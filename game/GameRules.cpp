/*
 * Runs one logic update of the game on the shared CurrentState, from the title screen's automatic
 * pilot through play to the timed pre-start and post-game screens. UpdateGame handles pending
 * requests first, then moves the player and runs the collision pass, then applies contacts with
 * platforms, springs, monsters, shots and stars, and finally scrolls and moves the world. Hit
 * flags are kept in two slots that swap on each update, so a contact can be told apart as new or
 * as held since the last update. Sound cues are sent only while a game is in progress.
 */
#include "game/GameRules.h"

#include <algorithm>
#include <cmath>

#include "game/Collisions.h"
#include "game/GameWorld.h"

TSoundCueHook SoundCueHook = nullptr;

namespace {

constexpr int64_t TimedScreenMs = 6000;
constexpr int64_t DeathToPostGameMs = 2500;

void Cue(int32_t Slot) {
    // The title pilot and the timed screens stay silent. With no hook set, nothing plays.
    if (SoundCueHook && LoadStateWord(CurrentState.GameState) == gsInGame)
        SoundCueHook(Slot);
}

// Whole turns of the world to take away from X so that it lies in [0, 500). Matches adding or subtracting
// 500 one turn at a time, but in a bounded number of steps whatever X is.
double WrapShift(float X) {
    // floor picks the turn below X. For a world width of 500, X = -30 gives a shift of -500 and a
    // result of 470, and X = 1234 gives a shift of 1000 and a result of 234.
    double Shift = std::floor(static_cast<double>(X) / WorldWidth) * WorldWidth;
    float Wrapped = static_cast<float>(static_cast<double>(X) - Shift);
    // Rounding can leave the result a hair outside the range; one more turn settles it.
    for (int Guard = 0; Guard < 4 && Wrapped < 0.0f; ++Guard) {
        Shift -= WorldWidth;
        Wrapped = static_cast<float>(static_cast<double>(X) - Shift);
    }
    for (int Guard = 0; Guard < 4 && Wrapped >= WorldWidth; ++Guard) {
        Shift += WorldWidth;
        Wrapped = static_cast<float>(static_cast<double>(X) - Shift);
    }
    return Shift;
}

float Shifted(float X, double Shift) {
    return static_cast<float>(static_cast<double>(X) - Shift);
}

void WrapPlayer(TPlayer& P) {
    if (!std::isfinite(P.X)) {
        P.X = 0.0f;
        // A non-finite X resets to 0. PrevX and LastTurnX are reset only when they are non-finite
        // too.
        if (!std::isfinite(P.PrevX))
            P.PrevX = 0.0f;
        if (!std::isfinite(P.LastTurnX))
            P.LastTurnX = 0.0f;
        return;
    }
    if (P.X >= 0.0f && P.X < WorldWidth)
        return;
    // PrevX and LastTurnX move by the same whole turns as X, so the collision sweep and the facing
    // hysteresis see no jump across the edge.
    const double Shift = WrapShift(P.X);
    P.X = Shifted(P.X, Shift);
    P.PrevX = Shifted(P.PrevX, Shift);
    P.LastTurnX = Shifted(P.LastTurnX, Shift);
    // Last resort if rounding still leaves X outside the world.
    if (!(P.X >= 0.0f && P.X < WorldWidth))
        P.X = 0.0f;
}

void KillMonster(TPlatform& P) {
    // The monster's current X is stored as the place where it died, and its fall starts from rest.
    P.MonsterDeathX = P.MonsterX;
    P.MonsterDying = true;
    P.MonsterFallSpeed = 0.0f;
    Cue(sndFireMonster);
}

// The shot slot for a new shot: the lowest free one, else the oldest (lowest index on a tie); -1 when no
// live shot has aged at all.
int FindShotSlot(const TState& S) {
    // A free slot always comes before reusing a live shot. When every shot is live, the strictly
    // oldest is taken.
    for (int J = 0; J < FireCount; ++J)
        if (!S.Fires[J].Alive)
            return J;
    int Best = -1;
    float BestAge = 0.0f;
    for (int J = 0; J < FireCount; ++J) {
        if (S.Fires[J].Age > BestAge) {
            Best = J;
            BestAge = S.Fires[J].Age;
        }
    }
    return Best;
}

void Fire(TState& S) {
    TPlayer& Pl = S.Player;
    if (Pl.Stars <= 0)
        return;
    const int Slot = FindShotSlot(S);
    if (Slot < 0)
        return;
    TFire& Shot = S.Fires[Slot];
    // A star is spent only once a slot is found. With no target, the shot keeps the random VX of
    // -20 to +20 and goes straight up at 20.
    Pl.Stars -= 1;
    Shot.Alive = true;
    Shot.X = (Pl.Width - Shot.Width) * 0.5f + Pl.X;
    Shot.Y = (Pl.Height - Shot.Height) * 0.5f + Pl.Y;
    Shot.VX = static_cast<float>(40.0L * static_cast<long double>(GameRandomReal()) - 20.0L);
    Shot.VY = -20.0f;
    Shot.Age = 0.0f;
    Cue(sndPlayerFire);

    const float CX = Pl.X + Pl.Width * 0.5f;
    const float CY = Pl.Y + Pl.Height * 0.5f;
    int Target = -1;
    float BestDistance = 1e12f;
    for (int I = 0; I < PlatformCount; ++I) {
        const TPlatform& P = S.Platforms[I];
        if (!P.HasMonster || P.MonsterDying)
            continue;
        const float DX = P.MonsterX + P.MonsterWidth * 0.5f - CX;
        const float DY = P.MonsterY + P.MonsterHeight * 0.5f - CY;
        const float Distance = DX * DX + DY * DY;
        // Finds the nearest living monster by squared distance between centres. A monster that is
        // already dying is never aimed at.
        if (Target < 0 || Distance < BestDistance) {
            Target = I;
            BestDistance = Distance;
        }
    }
    if (Target < 0)
        return;
    const TPlatform& P = S.Platforms[Target];
    const float DX = P.MonsterX + P.MonsterWidth * 0.5f - CX;
    const float DY = P.MonsterY + P.MonsterHeight * 0.5f - CY;
    const float Length = std::sqrt(DX * DX + DY * DY);
    // Scales the aim vector to a speed of 20 whatever the distance.
    const float Factor = Length <= 1e-8f ? 20.0f * Length : 20.0f / Length;
    Shot.VX = DX * Factor;
    Shot.VY = DY * Factor;
}

// The title screen's pilot: aims for a platform above while rising and for the nearest one while falling.
void SteerPilot(TState& S, float F, float Dt) {
    TPlayer& Pl = S.Player;
    // The target index can be left one past either end by the contact code (I - 1, I + 1), so it
    // is wrapped back into range first.
    while (S.AttractTarget < 0)
        S.AttractTarget += PlatformCount;
    while (S.AttractTarget >= PlatformCount)
        S.AttractTarget -= PlatformCount;
    const TPlatform* Target = &S.Platforms[S.AttractTarget];
    // A new target is picked when falling toward one that is not below, or when the current target
    // is at or past the bottom. While rising, only platforms at or above the player count, plus
    // those below but clear of the bottom. While falling, every platform counts.
    if ((Pl.State == psDown && Target->Y <= Pl.Y) || Target->Y >= WorldHeight) {
        float Best = 1e16f;
        const float CX = Pl.X + Pl.Width * 0.5f;
        const float CY = Pl.Y + Pl.Height * 0.5f;
        for (int I = 0; I < PlatformCount; ++I) {
            const TPlatform& P = S.Platforms[I];
            const bool Candidate =
                (Pl.State == psUp && P.Y <= Pl.Y) || Pl.State == psDown || (P.Y > Pl.Y && P.Y + P.Height < WorldHeight);
            if (!Candidate)
                continue;
            const float DX = P.X + P.Width * 0.5f - CX;
            const float DY = P.Y + P.Height * 0.5f - CY;
            const float Distance = DX * DX + DY * DY;
            if (Distance < Best) {
                Best = Distance;
                S.AttractTarget = I;
            }
        }
        Target = &S.Platforms[S.AttractTarget];
    }
    const float DX = Target->X - Pl.X;
    if (std::fabs(DX) > 1.0f)
        Pl.AttractDir = DX / std::fabs(DX);
    Pl.AttractDir = std::clamp(Pl.AttractDir, -1.0f, 1.0f);
    Pl.AttractSmooth += (F * 0.1f) * (Pl.AttractDir - Pl.AttractSmooth);
    Pl.X += Pl.AttractSmooth * F * 5.0f;
    // Decays the direction when no new one is set, so the pilot drifts to a stop near its target.
    Pl.AttractDir -= Dt * Dt * 100.0f * Pl.AttractDir;
}

void LaunchFromSpring(TState& S, int I) {
    TPlayer& Pl = S.Player;
    S.Platforms[I].Touched = true;
    // A spring launch rises at 64, against 24 from a platform and 16 from the floor.
    Pl.RiseSpeed = 64.0f;
    Pl.JumpSpeed = 64.0f;
    Pl.FallSpeed = 0.0f;
    Pl.State = psUp;
    Pl.SpringJump = true;
    Cue(sndPlayerSpringJump);
    // Aims the pilot at the next platform index, which it may wrap to the first one.
    S.AttractTarget = I + 1;
    // Clearing every flag means that, later in the same spring loop, no spring counts as carrying
    // the player.
    for (TPlatform& P : S.Platforms)
        P.OnSpring = false;
}

} // namespace

float WrapWorldX(float X) {
    // Unlike WrapPlayer, this returns a value and touches nothing else. Non-finite input gives 0.
    if (!std::isfinite(X))
        return 0.0f;
    if (X >= 0.0f && X < WorldWidth)
        return X;
    const float Wrapped = Shifted(X, WrapShift(X));
    return Wrapped >= 0.0f && Wrapped < WorldWidth ? Wrapped : 0.0f;
}

void UpdateGame(float Dt) {
    TState& S = CurrentState;
    TPlayer& Pl = S.Player;

    // 1-2. Time in the screen, then the requests; a screen entered here starts its own clock, so the pre-start
    // screen always shows for its full time.
    int64_t E = LogicTime - StateStartTime;
    bool Entered = false;
    // Requests are taken in this order. If several are pending, the last screen entered wins, and
    // each one taken is consumed.
    if (TakeRequest(S.RequestTitle)) {
        EnterTitle();
        Entered = true;
    }
    if (TakeRequest(S.RequestNewGame)) {
        EnterGame();
        Entered = true;
    }
    if (TakeRequest(S.RequestPreStart)) {
        EnterPreStart();
        Entered = true;
    }
    // Measured again, so a screen entered in this update starts at zero.
    if (Entered)
        E = LogicTime - StateStartTime;

    // 3. The timed screens do nothing else; a fire request stays pending there.
    const int32_t Screen = LoadStateWord(S.GameState);
    if (Screen == gsPreStart) {
        if (E >= TimedScreenMs)
            EnterGame();
        return;
    }
    if (Screen == gsPostGame) {
        if (E >= TimedScreenMs)
            EnterTitle();
        return;
    }

    // 4. Fire.
    if (TakeRequest(S.RequestFire))
        Fire(S);

    // 5.
    const float F = static_cast<float>(static_cast<long double>(Dt) * 60.0L);
    bool Dead = false;
    // The toggle picks slot T for this update's hits, and Prev holds those of the last update.
    S.HitToggle = !S.HitToggle;
    const int T = S.HitToggle ? 1 : 0;
    const int Prev = 1 - T;
    Pl.PrevX = Pl.X;
    Pl.PrevY = Pl.Y;

    // 6. Steering.
    if (Screen == gsTitle) {
        SteerPilot(S, F, Dt);
    } else if (Screen == gsInGame && Pl.State != psDying) {
        // Input decays by a sixteenth for each frame, so a swipe slows the player down gradually.
        Pl.X += Pl.Input * F * 5.0f;
        Pl.Input -= Pl.Input * 0.0625f * F;
    }

    // 7. Facing, with some hysteresis.
    if (std::fabs(Pl.X - Pl.LastTurnX) > 5.0f) {
        Pl.Facing = Pl.X < Pl.LastTurnX ? -1 : 1;
        Pl.LastTurnX = Pl.X;
    }

    // 8. Horizontal wrap.
    WrapPlayer(Pl);

    // 9. Motion by player state.
    const float G = F * 0.975f;
    float C = 0.0f;
    switch (Pl.State) {
    case psUp:
        // C records the speed before it is reduced. Step 18 scrolls by it.
        C = Pl.RiseSpeed;
        Pl.Y -= Pl.RiseSpeed * F;
        if (Pl.RiseSpeed > G) {
            Pl.RiseSpeed -= G;
        } else {
            Pl.RiseSpeed = 0.0f;
            Pl.FallSpeed = 0.0f;
            Pl.State = psDown;
        }
        break;
    case psDown: {
        Pl.Y += Pl.FallSpeed * F;
        Pl.FallSpeed += G;
        // The floor starts 36 units above the bottom and sinks as the player climbs, reaching the
        // bottom at 36 climbed.
        const float Floor = WorldHeight - Pl.Height - std::max(0.0f, 36.0f - (Pl.Climbed + Pl.DyingScroll));
        if (Pl.Y > Floor) {
            // On the title screen, or before climbing half the player's height, the floor bounces
            // the player. After that, reaching it kills.
            if (Screen != gsTitle && Pl.Height * 0.5f < Pl.Climbed) {
                Dead = true;
            } else {
                Pl.RiseSpeed = 16.0f;
                Pl.JumpSpeed = 16.0f;
                Pl.Y = Floor;
                Pl.State = psUp;
                Pl.SpringJump = false;
                Cue(sndPlayerJump);
            }
        }
        break;
    }
    case psTransition:
        // On a spring, the player sinks only while that spring is loaded, pressing it down.
        if (Pl.SpringPlatform >= 0 && Pl.SpringPlatform < PlatformCount &&
            S.Platforms[Pl.SpringPlatform].SpringState == ssLoaded) {
            Pl.Y += Pl.FallSpeed * F;
            Pl.FallSpeed += G;
        }
        break;
    case psDying:
        // A dying player scrolls the world by its fall speed, with the sign turned over.
        C = -Pl.FallSpeed;
        Pl.FallSpeed += G;
        break;
    default:
        break;
    }

    // 10-11. Collision passes.
    for (TPlatform& P : S.Platforms)
        P.OnSpring = false;
    CollideWithWrap(S.HitToggle, Pl.PrevX, Pl.PrevY, Pl.X, Pl.Y);

    // 12. Contacts by the state after the motion.
    const float MinY = std::min(Pl.PrevY, Pl.Y);
    const float MaxY = std::max(Pl.PrevY, Pl.Y);
    if (Pl.State == psUp) {
        for (int I = 0; I < PlatformCount; ++I) {
            TPlatform& P = S.Platforms[I];
            if (P.Kind != ImperviousKind || !P.HitPlatform[T] || !(MaxY >= P.Y))
                continue;
            // A hit on an impervious platform while rising stops the player just below it and
            // turns the rise into a fall. Only the first such platform in index order counts.
            Pl.Y = std::max(P.Y + P.Height - 11.0f, Pl.Y);
            P.Touched = true;
            P.Bumped = true;
            Pl.JumpSpeed = 0.0f;
            Pl.RiseSpeed = 0.0f;
            Pl.FallSpeed = 0.0f;
            Pl.State = psDown;
            Cue(sndPlayerHit);
            S.AttractTarget = I - 1;
            if (P.Y + 11.0f < WorldHeight)
                Dead = false;
            break;
        }
    } else if (Pl.State == psDown) {
        for (int I = 0; I < PlatformCount; ++I) {
            TPlatform& P = S.Platforms[I];
            const float Top = P.SpringY + P.SpringCompression;
            // The spring counts when its top is at or below a point 32 units above the player's
            // bottom at the highest point of this step's sweep.
            if (!P.HasSpring || !P.HitSpring[T] || !(Top >= MinY + (Pl.Height - 32.0f)))
                continue;
            P.OnSpring = true;
            Pl.State = psTransition;
            Pl.Y = Top - (Pl.Height - 20.0f);
            Pl.SpringPlatform = I;
            P.SpringState = ssLoaded;
            // Landing on a spring that is above the bottom cancels a floor death found earlier in
            // this update.
            if (Top + 10.0f < WorldHeight)
                Dead = false;
            break;
        }
        // Platforms are tried only if no spring caught the player.
        if (Pl.State == psDown) {
            for (int I = 0; I < PlatformCount; ++I) {
                TPlatform& P = S.Platforms[I];
                if (!P.HitPlatform[T] || !(MinY + (Pl.Height - 32.0f) <= P.Y))
                    continue;
                // The player is set to rest with its bottom 10 units below the platform's top, and
                // is never pushed downward by this.
                Pl.Y = std::min(P.Y + 10.0f - Pl.Height, Pl.Y);
                Pl.RiseSpeed = 24.0f;
                P.Touched = true;
                Pl.JumpSpeed = 24.0f;
                Pl.FallSpeed = 0.0f;
                Pl.State = psUp;
                Pl.SpringJump = false;
                S.AttractTarget = I + 1;
                Cue(sndPlayerJump);
                if (P.Y + 11.0f < WorldHeight)
                    Dead = false;
                break;
            }
        }
    } else if (Pl.State == psTransition) {
        const int I = Pl.SpringPlatform;
        if (I < 0 || I >= PlatformCount || !S.Platforms[I].HasSpring ||
            !(S.Platforms[I].HitSpring[0] || S.Platforms[I].HitSpring[1])) {
            Pl.State = psDown;
            Pl.FallSpeed = Pl.FallSpeed * 0.25f;
        } else {
            TPlatform& P = S.Platforms[I];
            P.OnSpring = true;
            if (P.SpringState == ssLoaded) {
                // Compression grows by the distance moved this update. At 23 the spring fires and
                // the player's fall stops.
                P.SpringCompression = static_cast<float>(static_cast<long double>(P.SpringCompression) +
                                                         static_cast<long double>(std::fabs(Pl.Y - Pl.PrevY)));
                if (P.SpringCompression >= 23.0f) {
                    P.SpringCompression = 23.0f;
                    P.SpringState = ssReleased;
                    P.SpringReleaseSpeed = 1.0f;
                    Pl.FallSpeed = 0.0f;
                }
            }
        }
    }

    // 13. New contacts with living monsters: a stomp when falling, death otherwise.
    for (TPlatform& P : S.Platforms) {
        // Only a contact that is new in this update counts, so touching the same monster across
        // two updates acts once. Rising or on a spring, it kills the player. Falling, it kills the
        // monster. Dying, it does neither.
        if (!P.HasMonster || P.MonsterDying || !P.HitMonster[T] || P.HitMonster[Prev])
            continue;
        if (Pl.State == psUp || Pl.State == psTransition) {
            Dead = true;
            break;
        }
        if (Pl.State == psDown)
            KillMonster(P);
    }

    // 14. Monsters hit by shots.
    for (TPlatform& P : S.Platforms) {
        // As with contacts, a shot kills only on its first update of contact. It is removed when
        // its index is in range.
        if (!P.HasMonster || P.MonsterDying || !P.ShotHitMonster[T] || P.ShotHitMonster[Prev])
            continue;
        const int32_t Shot = P.HitShot[T];
        KillMonster(P);
        if (Shot >= 0 && Shot < FireCount)
            S.Fires[Shot].Alive = false;
    }

    // 15. Stars.
    if (Pl.State == psUp || Pl.State == psDown || Pl.State == psTransition) {
        for (TPlatform& P : S.Platforms) {
            if (!P.HasStar || !P.HitStar[T])
                continue;
            P.HasStar = false;
            Cue(sndPlayerStarCollect);
            Pl.Stars += 1;
        }
    }

    // 16. Springs. A released spring puts the player back on its top and launches it again in every update
    // while it extends; a dying player is neither carried nor launched, or death would be undone.
    for (int I = 0; I < PlatformCount; ++I) {
        TPlatform& P = S.Platforms[I];
        if (!P.HasSpring)
            continue;
        // A loaded spring the player has left fires if it holds any compression, and goes idle
        // otherwise.
        if (!P.OnSpring && P.SpringState == ssLoaded) {
            if (P.SpringCompression > 0.0001f) {
                P.SpringState = ssReleased;
            } else {
                P.SpringCompression = 0.0f;
                P.SpringState = ssIdle;
            }
        }
        if (P.SpringState == ssReleased) {
            // The release speed starts at 1 and grows by F each update. At F = 1, a full 23 goes
            // 22, 20, 17, 13, 8, 2 and then below zero, reaching idle on the seventh update.
            P.SpringCompression -= F * P.SpringReleaseSpeed;
            P.SpringReleaseSpeed += F;
            if (Pl.State != psDying) {
                Pl.Y = P.SpringY + P.SpringCompression - (Pl.Height - 20.0f);
                if (I == Pl.SpringPlatform || P.OnSpring)
                    LaunchFromSpring(S, I);
            }
            if (P.SpringCompression <= 0.0f)
                P.SpringState = ssIdle;
        }
        // Kept within 0 to 23 whatever the steps above did.
        P.SpringCompression = std::clamp(P.SpringCompression, 0.0f, 23.0f);
    }

    // 17. Death.
    if (Dead) {
        // The time of death is kept in screen time, so the post-game delay below is measured from
        // it.
        Pl.DeathTime = E;
        Pl.State = psDying;
        Cue(sndPlayerDie);
    }

    // 18. Scrolling and score: above the scroll line the world moves instead of the player.
    const float Scroll = F * C;
    if (Pl.State == psDying) {
        // A dying player drifts toward a band in the middle of the screen at 4 units for each
        // frame, while the world keeps scrolling.
        const float Drift = std::fabs(F * 4.0f);
        if (Pl.Y > (WorldHeight + Pl.Height) * 0.5f)
            Pl.Y -= Drift;
        else if (Pl.Y < (WorldHeight - Pl.Height) * 0.5f)
            Pl.Y += Drift;
        UpdateClouds(Scroll * 0.5f);
        ScrollShots(Scroll);
        RecyclePlatforms(Scroll);
        Pl.DyingScroll += std::fabs(Scroll);
        // The post-game screen comes 2500 ms after death.
        if (E - Pl.DeathTime > DeathToPostGameMs)
            EnterPostGame();
    } else if (Pl.Y < 320.0f) {
        Pl.Y += Scroll;
        Pl.Climbed += Scroll;
        const float Rounded = std::nearbyint(Pl.Climbed);
        // The score is the highest climb, rounded. The finite and 2^62 checks keep the conversion
        // to int64 in range.
        if (std::isfinite(Rounded) && std::fabs(Rounded) < 0x1.0p62f)
            Pl.Score = std::max(Pl.Score, static_cast<int64_t>(Rounded));
        UpdateClouds(Scroll * 0.5f);
        ScrollShots(Scroll);
        RecyclePlatforms(Scroll);
    }

    // 19. The rest of the world moves, also in the update that has just switched to the post-game screen.
    MovePlatforms(F);
    MoveShots(F);
    UpdateMonsters(F);
}
