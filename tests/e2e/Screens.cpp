#include "tests/e2e/Screens.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>
#include <vector>

namespace e2e {

namespace {

const TImage& AssetImage(const std::string& Name) {
    static std::map<std::string, TImage> Cache;
    auto It = Cache.find(Name);
    if (It == Cache.end())
        It = Cache.emplace(Name, ReadPng(std::string(PLIMBO_SOURCE_DIR "/assets/") + Name)).first;
    return It->second;
}

bool SameSize(const TImage& A, const TImage& B) {
    return A.Width == B.Width && A.Height == B.Height && A.Width > 0;
}

// Mean absolute channel difference over rows Y0..Y1-1 (every other pixel, which is plenty).
double MeanDiff(const TImage& A, const TImage& B, int Y0, int Y1) {
    if (!SameSize(A, B))
        return 255;
    double Sum = 0;
    size_t N = 0;
    for (int Y = Y0; Y < Y1; Y += 2)
        for (int X = 0; X < A.Width; X += 2) {
            const uint8_t *P = A.Pixel(X, Y), *Q = B.Pixel(X, Y);
            Sum += std::abs(P[0] - Q[0]) + std::abs(P[1] - Q[1]) + std::abs(P[2] - Q[2]);
            N += 3;
        }
    return N ? Sum / static_cast<double>(N) : 255;
}

} // namespace

// The title image, away from the band where the start badge drifts.
double TitleDiff(const TImage& Shot) {
    const TImage& Title = AssetImage("titlescreens/480x800.png");
    return std::max(MeanDiff(Shot, Title, 0, 180), MeanDiff(Shot, Title, 440, 800));
}
bool TitleShown(const TImage& Shot) {
    return TitleDiff(Shot) < 15;
}

namespace {

// The pre-start and post-game images are drawn over black, so a shot of one is the image times its alpha. Gives
// that alpha (least squares) and how far the shot is from the image at that alpha.
double FadedImageAlpha(const TImage& Shot, const std::string& Name, double* Residual) {
    const TImage& Image = AssetImage(Name);
    if (!SameSize(Shot, Image)) {
        if (Residual)
            *Residual = 255;
        return 0;
    }
    double WP = 0, PP = 0;
    for (size_t I = 0; I < Shot.Rgb.size(); I += 6) {
        WP += double(Shot.Rgb[I]) * Image.Rgb[I];
        PP += double(Image.Rgb[I]) * Image.Rgb[I];
    }
    const double Alpha = PP > 0 ? WP / PP : 0;
    if (Residual) {
        double Sum = 0;
        size_t N = 0;
        for (size_t I = 0; I < Shot.Rgb.size(); I += 6, ++N)
            Sum += std::abs(Shot.Rgb[I] - Alpha * Image.Rgb[I]);
        *Residual = N ? Sum / static_cast<double>(N) : 255;
    }
    return Alpha;
}

} // namespace

double PreStartAlpha(const TImage& Shot, double* Residual) {
    return FadedImageAlpha(Shot, "prestartscreen/prestartscreen.png", Residual);
}

bool PostGameShown(const TImage& Shot) {
    double Residual = 0;
    return FadedImageAlpha(Shot, "postgamescreen/postgamescreen.png", &Residual) >= 0.6 && Residual < 12;
}

bool PreStartShown(const TImage& Shot, double MinAlpha) {
    double Residual = 0;
    const double Alpha = PreStartAlpha(Shot, &Residual);
    return Alpha >= MinAlpha && Residual < 12;
}

// The sky of the background shows through most of the world.
bool WorldShown(const TImage& Shot) {
    const TImage& Sky = AssetImage("graphics/backgrounds/1.png");
    if (!SameSize(Shot, Sky) || TitleDiff(Shot) < 25)
        return false;
    size_t Close = 0, N = 0;
    for (int Y = 0; Y < Shot.Height; Y += 2)
        for (int X = 0; X < Shot.Width; X += 2, ++N) {
            const uint8_t *P = Shot.Pixel(X, Y), *Q = Sky.Pixel(X, Y);
            Close += std::max({std::abs(P[0] - Q[0]), std::abs(P[1] - Q[1]), std::abs(P[2] - Q[2])}) <= 24;
        }
    return N && static_cast<double>(Close) / static_cast<double>(N) >= 0.5;
}

// "Score:" in black at the top left: black ink (nothing in the world's art comes near black) in several letters
// side by side. The world alone can put a platform into that corner, brown and green and one blot wide.
bool ScoreLineShown(const TImage& Shot) {
    if (Shot.Width < 80 || Shot.Height < 40)
        return false;
    int Ink = 0, Letters = 0;
    bool InLetter = false;
    for (int X = 8; X < 70; ++X) {
        int Column = 0;
        for (int Y = 8; Y < 36; ++Y) {
            const uint8_t* P = Shot.Pixel(X, Y);
            Column += std::max({P[0], P[1], P[2]}) < 60;
        }
        Ink += Column;
        Letters += Column > 0 && !InLetter;
        InLetter = Column > 0;
    }
    return Ink >= 50 && Letters >= 4;
}

// The character is the one large orange thing: the centre of the 46-pixel column band holding most of its
// orange, or -1 when there is not enough orange anywhere. Stars are golden, with far less blue.
int CharacterX(const TImage& Shot) {
    std::vector<int> Columns(static_cast<size_t>(std::max(Shot.Width, 0)), 0);
    for (int Y = 0; Y < Shot.Height; ++Y)
        for (int X = 0; X < Shot.Width; ++X) {
            const uint8_t* P = Shot.Pixel(X, Y);
            const int R = P[0], G = P[1], B = P[2];
            Columns[static_cast<size_t>(X)] +=
                R > 190 && G >= 100 && G <= 180 && B >= 40 && B <= 115 && R - G >= 50 && G - B <= 95;
        }
    constexpr int Band = 46;
    int Best = 0, BestX = -1, Sum = 0;
    for (int X = 0; X < Shot.Width; ++X) {
        Sum += Columns[static_cast<size_t>(X)];
        if (X >= Band)
            Sum -= Columns[static_cast<size_t>(X - Band)];
        if (Sum > Best) {
            Best = Sum;
            BestX = X - Band / 2;
        }
    }
    return Best >= 150 ? BestX : -1;
}

bool GameShown(const TImage& Shot) {
    return WorldShown(Shot) && ScoreLineShown(Shot) && CharacterX(Shot) >= 0;
}

std::string Describe(const TImage& Shot) {
    double Residual = 0;
    const double Alpha = PreStartAlpha(Shot, &Residual);
    std::ostringstream Out;
    Out << "shot " << Shot.Width << "x" << Shot.Height << ": title diff " << TitleDiff(Shot) << ", pre-start alpha "
        << Alpha << " (residual " << Residual << "), world " << WorldShown(Shot) << ", score line "
        << ScoreLineShown(Shot) << ", character x " << CharacterX(Shot);
    return Out.str();
}

} // namespace e2e
