#pragma once
// Recognises the game's screens in window shots, against the game's own images.
#include "tests/e2e/E2EHarness.h"

#include <string>

namespace e2e {

// The title image, away from the band where the start badge drifts: mean channel difference, and whether it shows.
double TitleDiff(const TImage& Shot);
bool TitleShown(const TImage& Shot);
// The image a game ends on, faded in over black to 0.6 of full strength or more.
bool PostGameShown(const TImage& Shot);
// The pre-start image drawn over black at some alpha: that alpha (least squares) and how far the shot is from it.
double PreStartAlpha(const TImage& Shot, double* Residual = nullptr);
bool PreStartShown(const TImage& Shot, double MinAlpha = 0.2);
// The world's sky behind most of the window; the score line; the character's x (-1 when not found).
bool WorldShown(const TImage& Shot);
bool ScoreLineShown(const TImage& Shot);
int CharacterX(const TImage& Shot);
bool GameShown(const TImage& Shot);
// What the recognisers see, for failure messages.
std::string Describe(const TImage& Shot);

} // namespace e2e
