// The stroker: turns the polyline collected in kvcsmLINE into the outline of a line of LineWidth and feeds that
// outline into the fill path, so strokes are rasterised like any other shape under the canvas's fill rule.
//
// An open polyline becomes one closed contour (start cap, one side forward, end cap, the other side backward); a
// polyline whose last point repeats its first becomes a ring of two contours, one along each side. Offsets use the
// segment direction scaled to the half width in integer 24.8; only intersections, miter distances and arcs use
// floating point, so the same path always gives the same outline points.
//
// Deliberate limits keep hostile paths cheap and well-formed:
// - consecutive duplicate points are dropped first: a zero-length segment has no direction, and a miter at it
//   would push a spur of two half widths out of the vertex;
// - arcs never step by less than kMinArcStep, so a huge LineWidth cannot make an arc endless;
// - outline points are placed in 64 bits, and a contour reaching beyond the 32-bit coordinate range is cut to it
//   and to the canvas grown by a margin (see ClipOutline), so the outline keeps its place instead of wrapping;
// - the dash walk steps from one pattern-character boundary to the next with the closed form of its Bresenham
//   line instead of visiting every 1/256 pixel, so its cost follows the number of dash characters, not the length;
// - it jumps over whole pairs of pattern periods where the stroke cannot reach the canvas, advancing the
//   pattern's phase without visiting them (see DashSegment), so on a canvas its cost follows the part of the path
//   within a stroke's reach of the canvas, not the path's length. The reach is judged round each step, the same
//   in every direction, so what it keeps of the outline near the canvas does not depend on where the canvas ends.
//   The draft fill pairs each row's edges across the whole row, so there the reach runs further beside the canvas,
//   as far as an edge reaching the canvas runs along a row (see DraftWiden), and the dashes within it cost what
//   the full walk's do, however far beside the canvas they lie.
//   Every dash within that reach is stroked on its own: bridging a gap would ink it, unless caps covered it, and
//   even then would change the pixels where the dashes' caps overlap (counted twice under the non-zero rule,
//   cancelled under even-odd). A dash running on across pattern characters keeps, of the points at their
//   boundaries on one segment, only the first and the last. With values the walk also visits the dashes beside the
//   canvas that may hold the value cell of a row nearest the canvas, which anchors the values of the row's columns
//   between it and the canvas: those dashes nearest the canvas that stand for the rest (see ReachingSteps);
// - and a pattern whose period maps to less than a pixel on every segment is not cut at all (see FineShare): the
//   eye sees such dashes as the line at their ink share, so the undashed line is stroked once and rasterised at
//   that weight, costing what the line costs however fine the pattern, wide the caps or shrinking the matrix. Only
//   the draft mode, which has no coverage to weight, walks it, at a period stretched to about a pixel.

#include "canvas/KelvoVectorCanvas.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

namespace {

constexpr long double kPi = 3.141592653589793238462643383279502884L;
// The step formula falls below this minimum only for half widths above about 26,000 pixels, wider than any canvas,
// so the minimum changes no stroke that a canvas can show.
constexpr float kMinArcStep = float(2 * kPi / 1024);
constexpr int32_t kOuterMiterLimit = 1024;
// The longest jump of the dash walk, in 1/256 pixel: the dash it leaves open gains a segment no longer than this, so
// every segment length and direction stays exact in the stroker's 32-bit arithmetic.
constexpr int64_t kMaxDashJump = int64_t(1) << 28;
constexpr int32_t kInnerMiterLimit = 258;
// How far beyond a turn's share of a half width a join of a dash's pieces may place its point, in 1/256 pixel before
// the matrix, and not count as a spur (see AddMiterJoin).
constexpr long double kSpurSlack = 1024;
// How far beyond the canvas an outline cut near it reaches, in 1/256 pixel (see CutOnCanvas): past the pixel left
// of and above the canvas that truncation folds into it, and far enough that rounding a cut point to whole units
// turns the lines across the canvas by no more than a fraction of a unit.
constexpr double kClipMargin = 1 << 16;

using TLinePoint = TKelvoVectorCanvasLinePoint;

// 64-bit results folded into 32 bits by wrapping, like the products they come from (see Mul).
int32_t Wrap(int64_t Value) {
    return int32_t(uint32_t(uint64_t(Value)));
}

int32_t Saturate(int64_t Value) {
    return int32_t(std::clamp<int64_t>(Value, INT32_MIN, INT32_MAX));
}

// An outline coordinate from a single, truncated toward zero like TruncSingle but not saturated: outline points
// may lie beyond the 32-bit range (see CutOnCanvas). Every single the stroker places is far below the bound.
int64_t TruncWide(float Value) {
    if (!(Value == Value))
        return 0;
    constexpr float kBound = 0x1p40f;
    return int64_t(std::clamp(Value, -kBound, kBound));
}

// An outline point at full width, as the clipping to the coordinate range sees it.
struct TWidePoint {
    int64_t X, Y;
    int32_t V[6];
};

struct TDirection {
    int64_t dx = 0, dy = 0;
};

// An outline point on both sides of the matrix: (UX, UY) the path point; (X, Y) its exact image on the canvas's
// side (1/256 pixel, x tripled in the sub-pixel modes), to cut by; (FX, FY) the point handed to the fill path. That
// is where the fill path itself would put the path point while it lies in the 32-bit range and maps into it (in
// singles, truncated), so what is not cut draws as it would uncut; elsewhere it is the exact image.
struct TRasterPoint {
    int64_t X, Y, FX, FY, UX, UY;
    int32_t V[6];
};

bool IntersectLines(float X1, float Y1, float X2, float Y2, float X3, float Y3, float X4, float Y4, float& X,
                    float& Y) {
    const float den = (Y4 - Y3) * (X2 - X1) - (X4 - X3) * (Y2 - Y1);
    if (!(std::fabs(den) >= 1e-14f))
        return false;
    const float t = ((X4 - X3) * (Y1 - Y3) - (Y4 - Y3) * (X1 - X3)) / den;
    X = (X2 - X1) * t + X1;
    Y = (Y2 - Y1) * t + Y1;
    return true;
}

// The crossing (X, Y) of the lines offset by D1 and D2 from A-V and V-B, and its squared distance from V; false
// when they are parallel. The offset points are those of the joins at V.
inline bool MiterPoint(const TKelvoVectorCanvasLinePoint& A, const TKelvoVectorCanvasLinePoint& V,
                       const TKelvoVectorCanvasLinePoint& B, TDirection D1, TDirection D2, float& X, float& Y,
                       float& Squared) {
    const int64_t q1x = V.x + D1.dy, q1y = V.y - D1.dx, q2x = V.x + D2.dy, q2y = V.y - D2.dx;
    if (!IntersectLines(float(A.x + D1.dy), float(A.y - D1.dx), float(q1x), float(q1y), float(q2x), float(q2y),
                        float(B.x + D2.dy), float(B.y - D2.dx), X, Y))
        return false;
    const float ey = float(V.y) - Y, ex = float(V.x) - X;
    Squared = ey * ey + ex * ex;
    return true;
}

// Products here are taken in 64 bits and wrap, like the rest of the stroker's integer steps: only coordinates far
// beyond any canvas can reach that.
int64_t Mul(int64_t A, int64_t B) {
    return int64_t(uint64_t(A) * uint64_t(B));
}

// Whether the offset points of directions D1 and D2 at a vertex lie at least Length apart: the inner join's test
// of a turn too wide for a miter. The squared distance is summed as the stroker's other products are, wrapping at
// 64 bits (only directions far beyond any stroke width could reach that); a length of 2^31.5 or more squares
// beyond every 64-bit sum.
bool Wide(TDirection D1, TDirection D2, int64_t Length) {
    const uint64_t ddx = uint64_t(D1.dx) - uint64_t(D2.dx), ddy = uint64_t(D1.dy) - uint64_t(D2.dy);
    const int64_t squared = int64_t(ddy * ddy + ddx * ddx);
    return Length <= 3037000499 && squared >= Length * Length;
}

int32_t InterpolateAlong(int64_t T0, int64_t T, int64_t T1, int32_t V0, int32_t V1) {
    if (T0 == T1)
        return V0;
    const int64_t span = T1 > T0 ? T1 - T0 : T0 - T1, part = T > T0 ? T - T0 : T0 - T;
    return Wrap(V0 + Mul(int64_t(V1) - V0, part) / span);
}

// round(K * Minor / Major) with halves rounded up, exactly, for 0 <= K, Minor <= Major < 2^33: the minor-axis
// position of a Bresenham walk after K steps, without a product beyond 64 bits.
int64_t MinorSteps(int64_t K, int64_t Minor, int64_t Major) {
    const int64_t q = K / Major, r = K % Major; // K * Minor = q * Major * Minor + r * Minor
    const int64_t kh = r >> 16, kl = r & 0xFFFF;
    // r * Minor = (kh * Minor) * 2^16 + kl * Minor; 2 r Minor + Major, divided by 2 Major
    const int64_t hi = kh * Minor, hq = hi / Major, hr = hi % Major;
    const int64_t lo = (hr << 17) + 2 * kl * Minor + Major; // (2 * hr * 2^16) + 2 kl Minor + Major < 2^52
    return q * Minor + (hq << 16) + lo / (2 * Major);
}

} // namespace

class TKelvoVectorCanvasStroker {
public:
    explicit TKelvoVectorCanvasStroker(TKelvoVectorCanvas& Canvas)
        : C(Canvas), P(Canvas.LinePoints), Pattern(Canvas.LinePattern), DashLength(Canvas.LinePatternStep),
          GapLength(Canvas.LinePatternStep) {
        SetWidth(C.LineWidth);
        for (size_t i = 0; i < Pattern.size(); ++i)
            if (Pattern[i] != ' ') {
                ++DashCharacters;
                DashRuns += Pattern[i == 0 ? Pattern.size() - 1 : i - 1] == ' ';
            }
    }

    void FlushLinePath();
    void StrokePolyline();

private:
    TKelvoVectorCanvas& C;
    TKelvoVectorCanvasList<TLinePoint>& P;
    float R = 0;
    // The angle between an arc's points, worked out on first use: most strokes have no round cap or join, and the
    // arc cosine would be a good part of a short stroke's cost.
    float Step = -1;
    float ArcStep() {
        if (Step < 0) {
            Step = float(2 * std::acos((long double)(R / (R + 32.0f))));
            if (!(Step >= kMinArcStep))
                Step = kMinArcStep;
        }
        return Step;
    }
    // Strokes with LineWidth set to Width from here on.
    void SetWidth(int32_t Width) {
        C.LineWidth = Width;
        R = std::fabs(float(Width) * 0.5f);
        OuterLimit = float(int64_t(Width) * kOuterMiterLimit / 512);
        InnerLimit = float(int64_t(Width) * kInnerMiterLimit / 512);
        // Exact in a double; -1 for a negative limit, which no squared length passes.
        OuterSquared = OuterLimit >= 0 ? double(OuterLimit) * double(OuterLimit) : -1;
        InnerSquared = InnerLimit >= 0 ? double(InnerLimit) * double(InnerLimit) : -1;
    }
    // The longest miter, from the vertex, of the outer and the inner joins.
    float OuterLimit = 0, InnerLimit = 0;
    double OuterSquared = 0, InnerSquared = 0; // their squares

    // Outline state.
    bool First = true;
    int64_t FirstX = 0, FirstY = 0, LastX = 0, LastY = 0;
    int32_t FirstV[6] = {};
    // The points of the contour under way that lie beyond the 32-bit coordinate range: their index in the outline
    // and their true position. Empty for every contour of a stroke that stays within the range.
    std::vector<std::pair<int32_t, TWidePoint>> Beyond;
    // Room for cutting contours (see CutOnCanvas, ClipOutline), kept from one contour to the next.
    std::vector<TRasterPoint> CutIn, CutOut;
    std::vector<TWidePoint> ClipIn, ClipOut;
    // Set when points of the contour under way were left out because the cut on the canvas drops them (see
    // ArcRunsBeyond): the contour is then cut however the points kept lie.
    bool MustCut = false;
    bool FillPathImage(int64_t UX, int64_t UY, float& X, float& Y) const;

    // Dash state.
    const std::string& Pattern;
    int64_t DashCounter = 0;
    size_t DashIndex = 1;
    bool InDash = false, WasInDash = false, DashHasPoints = false, DashPending = false, SegmentStart = false;
    TLinePoint LastInDash{};
    // The lengths of a dash and of a blank pattern character on the segment being walked, in steps along its major
    // axis: LinePatternStep, or more in the draft mode where the pattern is finer than a pixel (see PatternLengthsOn).
    int64_t DashLength = 0, GapLength = 0;
    int64_t CharacterLength() const { return InDash ? DashLength : GapLength; }
    int64_t PatternPeriod() const {
        return DashCharacters * DashLength + (int64_t(Pattern.size()) - DashCharacters) * GapLength;
    }
    // The pattern's dash characters, and its runs of them taken round the end.
    int64_t DashCharacters = 0, DashRuns = 0;
    // A dash running on from one pattern character into the next gets a point at the boundary, but of those on one
    // segment only the first and the last shape the outline: the ones between lie on the segment (within the walk's
    // rounding), and a fine pattern would put thousands there. The last one met is held until the next point or the
    // segment's end shows whether it is needed; SegmentPoints counts the dash points added on the segment so far.
    TLinePoint Held{};
    bool HasHeld = false;
    int32_t SegmentPoints = 0;
    // Set when the open dash has points from an earlier segment, so that its joins are turns of the path.
    bool DashCrossed = false;
    // Set while walking a segment along an axis, whose dash points all lie on it.
    bool SegmentAxial = false;
    // For dashes starting at each of the pattern's first characters, the tests in a row on the segment that found
    // one beside the canvas reaching it, and those still to be stroked untested after the last of them (see
    // EmitDash); and the character where the open dash started.
    static constexpr size_t kStreaks = 64;
    std::array<int64_t, kStreaks> ReachingStreak{}, UntestedDashes{};
    size_t DashStart = 0;
    // Ends of the polyline being stroked that meet a run drawn at its share (see FineRun) take no cap, which would
    // stand out of the line's join there; DashButtStart marks the open dash as starting at such an end.
    bool ButtFirst = false, ButtLast = false, DashButtStart = false;
    // The turn of the pieces of a dash on one segment (see StraightTurn), and while such a dash is stroked, how far
    // its joins may place a point from their offset points, in 1/256 pixel; -1 for any other polyline.
    long double StraightTurn() const;
    long double StraightReach = -1;
    // In the draft mode, how far beside the canvas a dash may still change it, in 1/256 pixel: the draft fill pairs
    // a row's edges in the order of the middles of their runs of columns there, so a dash wholly beside the canvas
    // takes the place of another edge in a pair reaching onto it wherever an edge reaching the canvas runs along the
    // row past the dash's middle. Such an edge is one of this stroke's dashes (whose runs OwnDraftRun bounds) or of a
    // contour before the stroke (see ScanWidestRun). 0 in the other modes, which pair nothing.
    long double OwnDraftRun = 0;
    long double DraftWiden() const;

    // A round cap's arc: the angles of its points, and their offsets from the cap's end point, each worked out when
    // first asked for. A wide cap has hundreds of points, and where most of them lie off the canvas only the few
    // that the search for runs beyond it looks at and the ones kept are needed.
    struct TCapArc {
        bool Used = false;
        TDirection Direction;
        float Radius = 0;
        std::vector<float> Angles;
        std::vector<std::pair<long double, long double>> Offsets;
        std::vector<uint8_t> Known;
        size_t size() const { return Angles.size(); }
        const std::pair<long double, long double>& operator[](size_t I) {
            if (!Known[I]) {
                Known[I] = 1;
                Offsets[I] = {(long double)Radius * std::cos((long double)Angles[I]),
                              (long double)Radius * std::sin((long double)Angles[I])};
            }
            return Offsets[I];
        }
    };
    std::array<TCapArc, 32> CapArcs;
    size_t NextCapArc = 0;
    TCapArc& CapArc(TDirection D);
    // The index ranges [first, last) of a cap's arc points about End that the cut on the canvas would drop (see
    // ArcRunsBeyond), in order, and the search that finds them.
    std::vector<std::pair<size_t, size_t>> ArcSkips;
    // The stretches of steps that ReachingSteps weighs, kept so that a walk asking thousands of times allocates once.
    mutable std::vector<std::pair<long double, long double>> Stretches;
    void ArcRunsBeyond(TCapArc& Arc, const TLinePoint& End);

    TDirection Direction(const TLinePoint& A, const TLinePoint& B, int64_t Length) const;
    // Truncating division is odd, so a segment's direction walked backwards is its forward direction negated.
    TDirection SegmentDirection(int32_t Segment, bool Reverse) const {
        const TLinePoint& s = P[Segment];
        return Reverse ? TDirection{-s.Dx, -s.Dy} : TDirection{s.Dx, s.Dy};
    }
    long double Stretch() const;
    bool NearCanvas(const TLinePoint& A, const TLinePoint& B) const;
    // Whether every row a contour touches counts, beside the canvas too: the sub-pixel modes give each touched row
    // its alpha, and values fill the touched rows and widen them by the margin above the first and below the last.
    bool RowsCount() const { return SubPixel() || (C.HandleUDD && C.RenderingMode != kvcrmDRAFT); }
    // Whether the canvas resolves thirds of a pixel across its columns: its grid is then three times as fine in x.
    bool SubPixel() const { return C.RenderingMode == kvcrmRGB || C.RenderingMode == kvcrmBGR; }
    // The pattern character the walk's next step is in, the pattern starting over after its last.
    char NextCharacter() const { return Pattern[(DashIndex > Pattern.size() ? 1 : DashIndex) - 1]; }
    long double PeriodOnCanvas(const TLinePoint& A, const TLinePoint& B, int64_t Major) const;
    bool PatternShare(const TLinePoint* Points, size_t Count, long double& Share, bool& Fine) const;
    bool FineSegment(const TLinePoint& A, const TLinePoint& B) const;
    void StrokeAtShare(const TLinePoint* Points, size_t Count, long double Share);
    void FineRun(const std::vector<TLinePoint>& Points, size_t First, size_t Last, bool More);
    bool Swept() const;
    void PatternLengthsOn(const TLinePoint& A, const TLinePoint& B, int64_t Major, int64_t& Dash, int64_t& Gap) const;
    // Spread, for dashes of two points or run straight across characters: how far, in half widths, their caps' and
    // joins' points may lie from where a dash along the segment at the half width would put them; -1 for others.
    // Span: the most steps one dash may run along the segment. From: the step the walk has reached; in the
    // sub-pixel modes the rows touched so far tell only about the steps from there on.
    void ReachingSteps(const TLinePoint& A, const TLinePoint& B, int64_t Major, long double Across, long double Along,
                       int64_t& Lo, int64_t& Hi, long double Spread = -1, int64_t Span = -1, int64_t From = 0,
                       long double JoinAlong = 0, long double JoinTurn = 0) const;
    // Cleared while ReachingSteps asks only where the outline may reach the canvas's pixels, leaving out the rows
    // beside it that the sub-pixel modes resolve (see DashSegment's copies of a dash).
    bool CountRows = true;
    // ReachingSteps for dashes of a segment whose pieces turn by at most Turn and join as AddMiterJoin keeps them:
    // within the turn's share of a half width of their offset points and kSpurSlack beyond that on each axis, so
    // sqrt 2 times the slack away; under a thin stroke magnified on the canvas, many half widths and pixels beyond
    // the dash. Pieces along an axis lie on one line, and join at their offset points.
    void StraightReachingSteps(const TLinePoint& A, const TLinePoint& B, int64_t Major, long double Turn, int64_t& Lo,
                               int64_t& Hi, int64_t Span = -1, int64_t From = 0) const {
        const long double slack = Turn > 0 ? (kSpurSlack + 1) * std::sqrt(2.0L) / R : 0;
        // Their joins' points lie as far from the offset points of the pieces' common end, which have the pieces'
        // directions and the half width's length to within their integer length's rounding. Across the canvas's
        // rows the slack counts only along the pieces: a miter point lies on both pieces' offset lines, within the
        // limit of AddMiterJoin of the offset point on each axis. The length's rounding takes two turns' share, or
        // what LengthExcess bounds for pieces a character long, along an axis too.
        ReachingSteps(A, B, Major, 2 + (CapReach() + 4) * Turn + slack, CapReach() + 6 * Turn + slack, Lo, Hi,
                      R > 0 ? 5 * Turn + std::max(2 * Turn, LengthExcess((long double)(DashLength - 1))) : -1, Span,
                      From, Turn > 0 ? std::sqrt(2.0L) * (4 * Turn * R + kSpurSlack + 1) : 0, Turn);
    }
    // How far a dash's caps reach beyond its ends along it, in half widths: a square cap's corner lies an offset of
    // up to sqrt 2 half widths back along the dash.
    long double CapReach() const { return C.LineCapMode == kvclcmSQUARE || C.LineCapMode == kvclcmROUND ? 2 : 0; }
    // How far, in half widths, a piece of a dash at least Major steps long may place its offsets beyond the half
    // width: they are its difference over its integer length (see Direction), which FastLength64 may give short by
    // up to 1/512 of the length and a unit (checked over all of ISqrt's range; beyond it the length is rounded),
    // 3 % of 33 steps. Holds from 2 steps on.
    static long double LengthExcess(long double Major) { return (Major + 512) / (511 * Major - 512); }
    // The Spread of ReachingSteps for the dash A-B alone: its offsets have its own direction, and the half width's
    // length to within its integer length's rounding; -1 where a few units leave that loose. Along an axis the one
    // offset is worked out as the outline's is.
    long double DashSpread(const TLinePoint& A, const TLinePoint& B) const {
        const int64_t dx = int64_t(B.x) - A.x, dy = int64_t(B.y) - A.y;
        const int64_t major = std::max(std::llabs(dx), std::llabs(dy));
        if ((dx == 0 || dy == 0) && R > 0) {
            const int64_t length = std::max<int64_t>(FastLength64(dx, dy), 1);
            const TDirection d = Direction(A, B, length);
            return std::max<long double>(0, (long double)std::llabs(d.dx + d.dy) / R - 1);
        }
        return major >= 4 ? std::max(2.0L / (long double)major, LengthExcess((long double)major)) : -1;
    }
    void RuleValues(int32_t X, int32_t Y, const TLinePoint& A, const TLinePoint& B, int32_t V[6]) const;
    void EmitPoint(int64_t X, int64_t Y, const int32_t V[6]);
    void EmitBetween(int64_t X, int64_t Y, const TLinePoint& A, const TLinePoint& B);
    void CloseOutline();
    bool CutOnCanvas();
    bool PolylineOffCanvas(const TLinePoint* Points, size_t Count) const;
    void ClipOutline();
    void FlushOutline();
    void AddCap(int32_t End, int32_t Neighbour, int32_t Segment);
    // Reverse: the joins of the way back, along the segments' directions turned around.
    void AddJoin(int32_t Prev, int32_t Vertex, int32_t Next, int32_t InSegment, int32_t OutSegment, bool Reverse);
    void AddMiterJoin(const TLinePoint& A, const TLinePoint& V, const TLinePoint& B, TDirection D1, TDirection D2,
                      TKelvoVectorCanvasLineJoinMode Mode, int32_t Limit);
    void PrecomputeMiters(int32_t First, int32_t Last, int32_t N, bool Reverse);
    void AddJoins(int32_t From, int32_t To, int32_t N, bool Reverse);
    // Set while every join of the pass under way starts at its miter point, worked out by PrecomputeMiters.
    bool MitersReady = false;
    void AddRoundJoin(const TLinePoint& A, const TLinePoint& V, const TLinePoint& B, TDirection D1, TDirection D2);

    void DashSegment(const TLinePoint& A, const TLinePoint& B);
    void DashStep(const TLinePoint& Point);
    void EmitDash();
    void StrokeLinePiece(long double Turn);
    void AddDashPoint(const TLinePoint& Point);
    void AddHeldPoint();
};

// The length and the difference come from the same 64-bit difference, so the direction has the half width's
// length for any two points; the product (below 2^32 times 2^31) is exact.
TDirection TKelvoVectorCanvasStroker::Direction(const TLinePoint& A, const TLinePoint& B, int64_t Length) const {
    const int64_t twice = 2 * Length;
    return {(int64_t(B.x) - A.x) * C.LineWidth / twice, (int64_t(B.y) - A.y) * C.LineWidth / twice};
}

void TKelvoVectorCanvasStroker::RuleValues(int32_t X, int32_t Y, const TLinePoint& A, const TLinePoint& B,
                                           int32_t V[6]) const {
    V[0] = C.InterpolateValue(X, A.V[0], B.V[0], A.x, B.x);
    for (int k = 1; k < 6; ++k)
        V[k] = C.InterpolateValue(Y, A.V[k], B.V[k], A.y, B.y);
}

// The points of a contour are collected and handed to the fill path together (see FlushOutline): the joins are
// then worked out back to back, free of the rasteriser's calls between them, and overlap in the processor.
void TKelvoVectorCanvasStroker::EmitPoint(int64_t X, int64_t Y, const int32_t V[6]) {
    static constexpr int32_t kZero[6] = {};
    const int32_t* v = C.HandleUDD ? V : kZero;
    ++C.OutlinePoints;
    TKelvoVectorCanvasCommand& c = C.StrokeOutline.Add();
    c.Type = First ? kvcctMOVETO : kvcctLINETO;
    c.x = Saturate(X);
    c.y = Saturate(Y);
    std::memcpy(c.V, v, sizeof c.V);
    if (c.x != X || c.y != Y) {
        TWidePoint p{X, Y, {}};
        std::memcpy(p.V, v, sizeof p.V);
        Beyond.emplace_back(C.StrokeOutline.Count - 1, p);
    }
    if (First) {
        First = false;
        FirstX = X;
        FirstY = Y;
        std::memcpy(FirstV, v, sizeof FirstV);
    }
    LastX = X;
    LastY = Y;
}

namespace {

// A contour cut to a convex region given as half-planes a x + b y + c >= 0 of its points' (X, Y). Each cut
// replaces what lies beyond a side by a run along it, so inside the sides the contour winds around every point as
// the whole one does and fills the same pixels. Cut points lie on the contour's lines, rounded to whole units, with
// their values (and whatever else Between carries) interpolated along them.
// Out is scratch space, kept by the caller so that a stroke cutting thousands of dashes allocates once.
template <typename TPoint, typename TBetween>
void CutToSides(std::vector<TPoint>& In, std::vector<TPoint>& Out, const std::array<std::array<double, 3>, 4>& Sides,
                TBetween Between) {
    for (const std::array<double, 3>& side : Sides) {
        if (In.empty())
            return;
        const double a = side[0], b = side[1], c = side[2];
        auto f = [&](const TPoint& p) { return a * double(p.X) + b * double(p.Y) + c; };
        auto cut = [&](const TPoint& S, const TPoint& E, double FS, double FE) {
            // Between 0 and 1, but not a number when a matrix far beyond any canvas's scale overflows.
            const double q = FS / (FS - FE), t = q >= 0 && q <= 1 ? q : 0.5;
            return Between(S, E, t);
        };
        Out.clear();
        double fs = f(In.back());
        for (size_t i = 0; i < In.size(); ++i) {
            const TPoint &s = In[i == 0 ? In.size() - 1 : i - 1], &e = In[i];
            const double fe = f(e);
            if (fe >= 0) {
                if (fs < 0)
                    Out.push_back(cut(s, e, fs, fe));
                Out.push_back(e);
            } else if (fs >= 0) {
                Out.push_back(cut(s, e, fs, fe));
            }
            fs = fe;
        }
        In.swap(Out);
    }
}

int64_t Round(int64_t A, int64_t B, double T) {
    return A + int64_t(std::nearbyint(double(B - A) * T));
}

// The values a cut point gets at T along S-E.
template <typename TPoint> void CutValues(const TPoint& S, const TPoint& E, double T, int32_t V[6]) {
    for (int k = 0; k < 6; ++k)
        V[k] = int32_t(S.V[k] + int64_t(double(int64_t(E.V[k]) - S.V[k]) * T));
}

} // namespace

// Where the canvas is known, a contour reaching beyond the 32-bit range on either side of the matrix is cut on the
// canvas's side, in 64 bits, to the canvas grown by kClipMargin on every side, and fed to the fill path there. Cut
// in user units, at the range, a shrinking matrix would bring the cut onto the canvas and lose rows of what lies
// beyond it; a magnifying one would saturate points that the fill path maps beyond the range. The cuts work on the
// exact images of the points: singles would move a far point, and the lines through it, by their rounding. The cut
// points are rounded within the margin, so the lines across the canvas keep their place to within a unit.
// As the fill path maps a path point within the range: in singles, truncated; whether that stays in the range.
bool TKelvoVectorCanvasStroker::FillPathImage(int64_t UX, int64_t UY, float& X, float& Y) const {
    const double sx = SubPixel() ? 3 : 1;
    X = float(UX);
    Y = float(UY);
    MatrixApplyF(C.Matrix, X, Y);
    return UX >= INT32_MIN && UX <= INT32_MAX && UY >= INT32_MIN && UY <= INT32_MAX &&
           std::fabs(double(X) * sx) < 0x1p31 && std::fabs(Y) < 0x1p31f;
}

bool TKelvoVectorCanvasStroker::CutOnCanvas() {
    const TKelvoVectorCanvasMatrix& m = C.Matrix;
    if (C.Recording || !std::isfinite(m.m0 + m.m1 + m.m2 + m.m3 + m.m4 + m.m5))
        return false;
    const int64_t sx = SubPixel() ? 3 : 1;
    auto image = [&](int64_t UX, int64_t UY, float& X, float& Y) { return FillPathImage(UX, UY, X, Y); };
    if (Beyond.empty() && !MustCut) {
        // Every contour passes here: most fit, and go on as they are. A point within Sure units of the origin on
        // both axes fits whatever the singles' rounding: the matrix takes it within half the range.
        const double grow = std::max(std::fabs(m.m0) + std::fabs(m.m2), std::fabs(m.m1) + std::fabs(m.m3));
        const double room = 0x1p30 / double(sx) - std::fabs(m.m4) - std::fabs(m.m5);
        const int64_t sure = !(room > 0) ? -1 : grow > 0 ? int64_t(std::min(room / grow, 0x1p31)) : INT32_MAX;
        bool fit = true;
        for (int32_t i = 0; i < C.StrokeOutline.Count && fit; ++i) {
            const int64_t ux = C.StrokeOutline[i].x, uy = C.StrokeOutline[i].y;
            float x, y;
            fit = (std::llabs(ux) <= sure && std::llabs(uy) <= sure) || image(ux, uy, x, y);
        }
        if (fit)
            return false;
    }
    std::vector<TRasterPoint>& in = CutIn;
    in.resize(size_t(C.StrokeOutline.Count));
    for (int32_t i = 0; i < C.StrokeOutline.Count; ++i) {
        const TKelvoVectorCanvasCommand& c = C.StrokeOutline[i];
        in[size_t(i)] = {0, 0, 0, 0, c.x, c.y, {}};
        std::memcpy(in[size_t(i)].V, c.V, sizeof c.V);
    }
    for (const auto& [index, point] : Beyond) {
        in[size_t(index)].UX = point.X;
        in[size_t(index)].UY = point.Y;
    }
    for (TRasterPoint& p : in) {
        // Coordinates bounded where no cut at a side within the range can lose its precision.
        static constexpr double kBound = 0x1p52;
        const double ux = double(p.UX), uy = double(p.UY);
        p.X = int64_t(std::clamp(std::nearbyint((ux * m.m0 + uy * m.m2 + m.m4) * double(sx)), -kBound, kBound));
        p.Y = int64_t(std::clamp(std::nearbyint(ux * m.m1 + uy * m.m3 + m.m5), -kBound, kBound));
        float x, y;
        const bool fits = image(p.UX, p.UY, x, y);
        p.FX = fits ? int64_t(x) * sx : p.X;
        p.FY = fits ? int64_t(y) : p.Y;
    }
    Beyond.clear();
    ++C.CutContours;
    const double right = 256.0 * C.RowWidth + kClipMargin, bottom = 256.0 * C.Height + kClipMargin;
    CutToSides(in, CutOut, {{{1, 0, kClipMargin}, {-1, 0, right}, {0, 1, kClipMargin}, {0, -1, bottom}}},
               [](const TRasterPoint& S, const TRasterPoint& E, double T) {
                   const int64_t x = Round(S.X, E.X, T), y = Round(S.Y, E.Y, T);
                   TRasterPoint p{x, y, x, y, Round(S.UX, E.UX, T), Round(S.UY, E.UY, T), {}};
                   CutValues(S, E, T, p.V);
                   return p;
               });
    C.StrokeOutline.Count = 0;
    for (size_t i = 0; i < in.size(); ++i)
        C.FillRasterPoint(i == 0 ? kvcctMOVETO : kvcctLINETO, Saturate(in[i].UX), Saturate(in[i].UY),
                          Saturate(in[i].FX), Saturate(in[i].FY), in[i].V);
    return true;
}

// A contour reaching beyond the 32-bit range in user units, on its way into a recording (which keeps path points
// and may be drawn under any matrix and size): cut to the range, which keeps every point where it may be written.
void TKelvoVectorCanvasStroker::ClipOutline() {
    std::vector<TWidePoint>& in = ClipIn;
    in.resize(size_t(C.StrokeOutline.Count));
    for (int32_t i = 0; i < C.StrokeOutline.Count; ++i) {
        const TKelvoVectorCanvasCommand& c = C.StrokeOutline[i];
        in[size_t(i)] = {c.x, c.y, {}};
        std::memcpy(in[size_t(i)].V, c.V, sizeof c.V);
    }
    for (const auto& [index, point] : Beyond)
        in[size_t(index)] = point;
    Beyond.clear();
    CutToSides(in, ClipOut,
               {{{1, 0, -double(INT32_MIN)}, {-1, 0, INT32_MAX}, {0, 1, -double(INT32_MIN)}, {0, -1, INT32_MAX}}},
               [](const TWidePoint& S, const TWidePoint& E, double T) {
                   TWidePoint p{Round(S.X, E.X, T), Round(S.Y, E.Y, T), {}};
                   CutValues(S, E, T, p.V);
                   return p;
               });
    C.StrokeOutline.Count = 0;
    for (size_t i = 0; i < in.size(); ++i) {
        TKelvoVectorCanvasCommand& c = C.StrokeOutline.Add();
        c.Type = i == 0 ? kvcctMOVETO : kvcctLINETO;
        c.x = Saturate(in[i].X);
        c.y = Saturate(in[i].Y);
        std::memcpy(c.V, in[i].V, sizeof c.V);
    }
}

void TKelvoVectorCanvasStroker::FlushOutline() {
    if (!CutOnCanvas()) {
        if (!Beyond.empty())
            ClipOutline();
        C.FillCommands(C.StrokeOutline, 0, C.StrokeOutline.Count);
    }
    C.StrokeOutline.Count = 0;
    MustCut = false;
}

// A wide round cap under a matrix that spreads it far beyond the canvas has hundreds of arc points of which the cut
// on the canvas (see CutOnCanvas) keeps a few: a stroke of thousands of such dashes spent its time placing and
// cutting points that it then dropped. The cut goes side by side, left, right, top, bottom, and a run of points that
// all lie beyond one side and within the sides cut before it reaches that side's cut unchanged and in one piece,
// where only its first and last points shape the result (they meet the lines from and to the run's neighbours); the
// points between them are dropped whatever they are. So those are left out, and the contour is then cut whatever
// its other points are, which is what the whole contour would have been: a point of the run left out lies beyond
// the fill path's reach (which is checked on it). Runs are found by halving the arc's index range: the points of
// a range lie within the arc between its ends' angles, which keeps within its sagitta of their chord, and so within
// a box on the canvas bounded with room for the points' rounding. Only the ranges along the cut's edges are halved
// down to a few points, so the search costs a few dozen boxes however many points the arc has.
void TKelvoVectorCanvasStroker::ArcRunsBeyond(TCapArc& Arc, const TLinePoint& End) {
    ArcSkips.clear();
    const TKelvoVectorCanvasMatrix& m = C.Matrix;
    if (!C.RasterShortcuts || C.Recording || Arc.size() < 8 || !std::isfinite(m.m0 + m.m1 + m.m2 + m.m3 + m.m4 + m.m5))
        return;
    const long double sx = SubPixel() ? 3 : 1;
    const long double m0 = sx * m.m0, m2 = sx * m.m2, m4 = sx * m.m4, m1 = m.m1, m3 = m.m3, m5 = m.m5;
    const long double ex = End.x, ey = End.y, r = R;
    // How far a point's cut coordinates may lie from the exact image of End plus its offset: a unit for the
    // truncation and 2^-23 of the coordinate for the single of each user coordinate, the doubles of the image and
    // its rounding to a whole unit.
    const long double ux = 1 + (std::fabs(ex) + r) * 0x1p-23L, uy = 1 + (std::fabs(ey) + r) * 0x1p-23L;
    const long double slackX =
        std::fabs(m0) * ux + std::fabs(m2) * uy +
        (std::fabs(m0) * (std::fabs(ex) + r) + std::fabs(m2) * (std::fabs(ey) + r) + std::fabs(m4)) * 0x1p-40L + 2;
    const long double slackY =
        std::fabs(m1) * ux + std::fabs(m3) * uy +
        (std::fabs(m1) * (std::fabs(ex) + r) + std::fabs(m3) * (std::fabs(ey) + r) + std::fabs(m5)) * 0x1p-40L + 2;
    const long double left = -kClipMargin, right = 256.0L * C.RowWidth + kClipMargin;
    const long double top = -kClipMargin, bottom = 256.0L * C.Height + kClipMargin;
    // The side (0 left, 1 right, 2 top, 3 bottom) beyond which every point of Arc[I0..I1] lies, within the sides
    // before it; 4 where none does, and -1 where the range must be halved to tell.
    // In doubles, whose rounding the slack's share of the coordinates' magnitudes covers many times over.
    const double dm0 = double(m0), dm1 = double(m1), dm2 = double(m2), dm3 = double(m3), dm4 = double(m4),
                 dm5 = double(m5), dex = double(ex), dey = double(ey), dr = double(r);
    const double dwx = std::fabs(dm0) + std::fabs(dm2), dwy = std::fabs(dm1) + std::fabs(dm3);
    const double dslackX = double(slackX), dslackY = double(slackY);
    const double dleft = double(left), dright = double(right), dtop = double(top), dbottom = double(bottom);
    // Off the canvas's rows: a point whose image truncates to a row above or below it. A line between two such points
    // on one side adds nothing, neither cells nor value cells (in draft mode, whose polygons keep every point, it
    // crosses none of the rows filled, and the value rows, which follow the polygons' points, are clamped to the
    // canvas), however it runs. So where every point of a run is such a point, the lines through the points between
    // its ends and the line straight between them give the same pixels and values. The fill path maps points in
    // singles: the room for their rounding, a few units in 2^20 of the image's terms, is far beyond the doubles'
    // here. Only runs whose every point fits the fill path are left out this way, so no point that would have the
    // contour cut goes unseen.
    const bool offRows =
        (std::fabs(ex) + r) * (1 + 0x1p-20L) + 2 < 0x1p31L && (std::fabs(ey) + r) * (1 + 0x1p-20L) + 2 < 0x1p31L;
    const double rowsSlack =
        (std::fabs(dm1) * (std::fabs(dex) + dr) + std::fabs(dm3) * (std::fabs(dey) + dr) + std::fabs(dm5)) * 0x1p-20 +
        4;
    const double rowsSlackX =
        (std::fabs(dm0) * (std::fabs(dex) + dr) + std::fabs(dm2) * (std::fabs(dey) + dr) + std::fabs(dm4)) * 0x1p-20 +
        4;
    const double rowsTop = -256, rowsBottom = 256.0 * C.Height;
    auto side = [&](size_t I0, size_t I1) {
        const double ax = double(Arc[I0].first), ay = double(Arc[I0].second);
        const double bx = double(Arc[I1].first), by = double(Arc[I1].second);
        // r - sqrt(r^2 - c^2 / 4) for the chord c, without the difference's cancellation.
        const double half = ((bx - ax) * (bx - ax) + (by - ay) * (by - ay)) / 4;
        const double sagitta = half / (dr + std::sqrt(std::max(0.0, dr * dr - half))) + 1;
        const double px = (dex + ax) * dm0 + (dey + ay) * dm2 + dm4, qx = (dex + bx) * dm0 + (dey + by) * dm2 + dm4;
        const double py = (dex + ax) * dm1 + (dey + ay) * dm3 + dm5, qy = (dex + bx) * dm1 + (dey + by) * dm3 + dm5;
        const double wx = sagitta * dwx + dslackX, wy = sagitta * dwy + dslackY;
        const double x0 = std::min(px, qx) - wx, x1 = std::max(px, qx) + wx;
        const double y0 = std::min(py, qy) - wy, y1 = std::max(py, qy) + wy;
        if (offRows && std::max(std::fabs(x0), std::fabs(x1)) + rowsSlackX < 0x1p31 &&
            std::max(std::fabs(y0), std::fabs(y1)) + rowsSlack < 0x1p31) {
            // Within the cut's columns or beyond one of its sides, should other points have the contour cut: there a
            // cut point on the run, and the values it carries along the side, would follow the points left out.
            const bool apart = x1 < dleft || x0 > dright || (x0 >= dleft && x1 <= dright);
            if (apart && y1 + rowsSlack < rowsTop)
                return 5;
            if (apart && y0 - rowsSlack > rowsBottom)
                return 6;
            // Every point here fits, so the cut would not drop them: halved to find the runs off the rows.
            if (I1 - I0 >= 4)
                return -1;
            return 4;
        }
        if (x1 < dleft)
            return 0;
        if (x0 > dright)
            return 1;
        const bool across = x0 >= dleft && x1 <= dright;
        if (across && y1 < dtop)
            return 2;
        if (across && y0 > dbottom)
            return 3;
        if ((across && y0 >= dtop && y1 <= dbottom) || I1 - I0 < 4)
            return 4;
        return -1;
    };
    // Depth-first over halves, in order, so that neighbouring ranges of one side join into runs.
    size_t runFirst = 0, runLast = 0;
    int runSide = 4;
    auto endRun = [&]() {
        if (runSide > 4 && runLast >= runFirst + 2) {
            ArcSkips.emplace_back(runFirst + 1, runLast);
        } else if (runSide < 4 && runLast >= runFirst + 2) {
            // Left out only where the run holds a point beyond the fill path's reach, the contour then being cut.
            const size_t mid = (runFirst + runLast) / 2;
            float fx = 0, fy = 0;
            if (!FillPathImage(TruncWide(float(End.x + Arc[mid].first)), TruncWide(float(End.y + Arc[mid].second)), fx,
                               fy)) {
                ArcSkips.emplace_back(runFirst + 1, runLast);
                MustCut = true;
            }
        }
        runSide = 4;
    };
    std::array<std::pair<size_t, size_t>, 64> stack;
    size_t depth = 0;
    stack[depth++] = {0, Arc.size() - 1};
    while (depth > 0) {
        const auto [i0, i1] = stack[--depth];
        const int s = side(i0, i1);
        if (s < 0) {
            const size_t mid = (i0 + i1) / 2;
            stack[depth++] = {mid, i1};
            stack[depth++] = {i0, mid};
            continue;
        }
        if (s != 4 && s == runSide && i0 <= runLast) {
            runLast = std::max(runLast, i1);
            continue;
        }
        endRun();
        if (s != 4) {
            runSide = s;
            runFirst = i0;
            runLast = i1;
        }
    }
    endRun();
}

// Values follow the point's position clamped to the range, which changes none: they are clamped between the
// input points' values anyway, and every input point lies within the range.
void TKelvoVectorCanvasStroker::EmitBetween(int64_t X, int64_t Y, const TLinePoint& A, const TLinePoint& B) {
    int32_t v[6] = {};
    if (C.HandleUDD)
        RuleValues(Saturate(X), Saturate(Y), A, B, v);
    EmitPoint(X, Y, v);
}

void TKelvoVectorCanvasStroker::CloseOutline() {
    if (!First && (LastX != FirstX || LastY != FirstY)) {
        const int64_t x = FirstX, y = FirstY;
        int32_t v[6];
        std::memcpy(v, FirstV, sizeof v);
        EmitPoint(x, y, v);
    }
    FlushOutline();
}

void TKelvoVectorCanvasStroker::AddCap(int32_t End, int32_t Neighbour, int32_t Segment) {
    const TLinePoint &e = P[End], &n = P[Neighbour];
    TDirection d = Direction(e, n, P[Segment].Length);
    switch ((End == 0 ? ButtFirst : ButtLast) ? kvclcmBUTT : C.LineCapMode) {
    case kvclcmBUTT:
        EmitBetween(e.x - d.dy, e.y + d.dx, e, n);
        EmitBetween(e.x + d.dy, e.y - d.dx, e, n);
        break;
    case kvclcmSQUARE:
        EmitBetween(e.x - d.dy - d.dx, e.y + d.dx - d.dy, e, n);
        EmitBetween(e.x + d.dy - d.dx, e.y - d.dx - d.dy, e, n);
        break;
    case kvclcmROUND: {
        EmitBetween(e.x - d.dy, e.y + d.dx, e, n);
        if (d.dy == 0)
            d.dy = 1;
        TCapArc& arc = CapArc(d);
        ArcRunsBeyond(arc, e);
        size_t skip = 0;
        for (size_t i = 0; i < arc.size(); ++i) {
            if (skip < ArcSkips.size() && i == ArcSkips[skip].first) {
                i = ArcSkips[skip++].second - 1;
                continue;
            }
            const std::pair<long double, long double>& offset = arc[i];
            const int64_t x = TruncWide(float(e.x + offset.first));
            const int64_t y = TruncWide(float(e.y + offset.second));
            EmitBetween(x, y, e, n);
        }
        EmitBetween(e.x + d.dy, e.y - d.dx, e, n);
        break;
    }
    }
}

// The offsets from the cap's end point of a round cap's arc points, for the direction D. A dash pattern caps
// thousands of dashes along one segment with a few dozen directions at most (their ends' rounding turns them a
// little), so the last ones worked out are kept, each a few thousand bytes.
TKelvoVectorCanvasStroker::TCapArc& TKelvoVectorCanvasStroker::CapArc(TDirection D) {
    // Without the rasteriser's shortcuts every cap works out all its points afresh: the plain rule.
    const bool keep = C.RasterShortcuts;
    for (TCapArc& c : CapArcs)
        if (keep && c.Used && c.Direction.dx == D.dx && c.Direction.dy == D.dy)
            return c;
    TCapArc& c = CapArcs[NextCapArc];
    NextCapArc = (NextCapArc + 1) % CapArcs.size();
    c.Used = true;
    c.Direction = D;
    c.Radius = R;
    c.Angles.clear();
    const float a0 = float(std::atan2((long double)D.dx, (long double)-D.dy));
    const float step = ArcStep();
    float end = float(a0 + kPi);
    end = end - step * 0.25f;
    for (float a = a0 + step; a < end; a = a + step)
        c.Angles.push_back(a);
    c.Offsets.resize(c.Angles.size());
    c.Known.assign(c.Angles.size(), 0);
    if (!keep)
        for (size_t i = 0; i < c.size(); ++i)
            c[i];
    return c;
}

void TKelvoVectorCanvasStroker::AddJoin(int32_t Prev, int32_t Vertex, int32_t Next, int32_t InSegment,
                                        int32_t OutSegment, bool Reverse) {
    const TLinePoint &a = P[Prev], &v = P[Vertex], &b = P[Next];
    const TDirection d1 = SegmentDirection(InSegment, Reverse), d2 = SegmentDirection(OutSegment, Reverse);
    const int64_t q1x = v.x + d1.dy, q1y = v.y - d1.dx, q2x = v.x + d2.dy, q2y = v.y - d2.dx;
    const int32_t k = Orientation(a.x, a.y, v.x, v.y, b.x, b.y);
    if (MitersReady) {
        // Both sides miter, and only the mode and the limit follow the turn: chosen without a branch, since the
        // turns of a flattened curve come in no order a processor can guess.
        const bool outer = k <= 0;
        AddMiterJoin(a, v, b, d1, d2, outer ? C.LineJoinMode : kvcljmMITERREVERT,
                     outer ? kOuterMiterLimit : kInnerMiterLimit);
        return;
    }
    if (k <= 0) {
        switch (C.LineJoinMode) {
        case kvcljmBEVEL:
            EmitBetween(q1x, q1y, a, b);
            EmitBetween(q2x, q2y, a, b);
            break;
        case kvcljmROUND:
            AddRoundJoin(a, v, b, d1, d2);
            break;
        case kvcljmMITER:
        case kvcljmMITERREVERT:
        case kvcljmMITERROUND:
            AddMiterJoin(a, v, b, d1, d2, C.LineJoinMode, kOuterMiterLimit);
            break;
        }
        return;
    }
    const bool wide = Wide(d1, d2, P[InSegment].Length) || Wide(d1, d2, P[OutSegment].Length);
    switch (C.LineInnerJoinMode) {
    case kvclijmBEVEL:
        EmitBetween(q1x, q1y, a, b);
        EmitBetween(q2x, q2y, a, b);
        break;
    case kvclijmJAG:
        if (wide) {
            EmitBetween(q1x, q1y, a, b);
            EmitPoint(v.x, v.y, v.V);
            EmitBetween(q2x, q2y, a, b);
        } else {
            AddMiterJoin(a, v, b, d1, d2, kvcljmMITERREVERT, kInnerMiterLimit);
        }
        break;
    case kvclijmROUND:
        if (wide) {
            EmitBetween(q1x, q1y, a, b);
            EmitPoint(v.x, v.y, v.V);
            AddRoundJoin(a, v, b, d2, d1);
            EmitPoint(v.x, v.y, v.V);
            EmitBetween(q2x, q2y, a, b);
        } else {
            AddMiterJoin(a, v, b, d1, d2, kvcljmMITERREVERT, kInnerMiterLimit);
        }
        break;
    case kvclijmMITER:
        AddMiterJoin(a, v, b, d1, d2, kvcljmMITERREVERT, kInnerMiterLimit);
        break;
    }
}

void TKelvoVectorCanvasStroker::AddMiterJoin(const TLinePoint& A, const TLinePoint& V, const TLinePoint& B,
                                             TDirection D1, TDirection D2, TKelvoVectorCanvasLineJoinMode Mode,
                                             int32_t Limit) {
    const int64_t q1x = V.x + D1.dy, q1y = V.y - D1.dx, q2x = V.x + D2.dy, q2y = V.y - D2.dx;
    float xi = 0, yi = 0, squared = 0;
    bool found;
    if (MitersReady) {
        xi = V.MiterX;
        yi = V.MiterY;
        squared = V.MiterSquared;
        found = V.MiterFound;
    } else {
        found = MiterPoint(A, V, B, D1, D2, xi, yi, squared);
    }
    bool exceeded = true;
    // A join of two pieces of one dash on one segment turns only by the walk's rounding, so its miter lies a small
    // share of a half width from the offset point: one placed further is the product of offsets truncated to whole
    // units, or of singles that cannot tell the pieces' directions apart, a spur along the dash's side up to the
    // limit, and such a join is bevelled. Its reach stays that of a straight dash (see DashSegment).
    const bool spur =
        StraightReach >= 0 && found &&
        !(std::fabs((long double)xi - q1x) <= StraightReach && std::fabs((long double)yi - q1y) <= StraightReach);
    if (found && !spur) {
        const bool outer = Limit == kOuterMiterLimit;
        // The rounded root of a square up to the limit's square cannot pass the limit (a single, whose square is
        // exact in a double); only the joins beyond that take the root.
        if (double(squared) <= (outer ? OuterSquared : InnerSquared) ||
            std::sqrt(squared) <= (outer ? OuterLimit : InnerLimit)) {
            EmitBetween(TruncWide(xi), TruncWide(yi), A, B);
            exceeded = false;
        }
    } else if (!found) {
        const float fx = float(D1.dx), fy = float(D1.dy);
        const float s1 = fx * float(q1x - A.x) + fy * float(q1y - A.y);
        const float s2 = fx * float(q1x - B.x) + fy * float(q1y - B.y);
        if ((s1 < 0) != (s2 < 0)) {
            EmitBetween(q1x, q1y, A, B);
            exceeded = false;
        }
    }
    if (!exceeded)
        return;
    switch (StraightReach >= 0 && Mode == kvcljmMITER ? kvcljmMITERREVERT : Mode) {
    case kvcljmMITERREVERT:
        EmitBetween(q1x, q1y, A, B);
        EmitBetween(q2x, q2y, A, B);
        break;
    case kvcljmMITERROUND:
        AddRoundJoin(A, V, B, D1, D2);
        break;
    default:
        EmitBetween(q1x + D1.dx * Limit / 256, q1y + D1.dy * Limit / 256, A, B);
        EmitBetween(q2x - D2.dx * Limit / 256, q2y - D2.dy * Limit / 256, A, B);
        break;
    }
}

void TKelvoVectorCanvasStroker::AddRoundJoin(const TLinePoint& A, const TLinePoint& V, const TLinePoint& B,
                                             TDirection D1, TDirection D2) {
    // The arc runs between the offset vectors (dy', -dx') of the two directions.
    const int64_t dx1 = D1.dy, dy1 = -D1.dx, dx2 = D2.dy, dy2 = -D2.dx;
    const int64_t sx = V.x + dx1, sy = V.y + dy1, ex = V.x + dx2, ey = V.y + dy2;
    // The values along the arc follow its points' positions clamped to the coordinate range, as EmitBetween's do.
    const int32_t csx = Saturate(sx), csy = Saturate(sy), cex = Saturate(ex), cey = Saturate(ey);
    int32_t va[6], vb[6];
    RuleValues(csx, csy, A, B, va);
    RuleValues(cex, cey, A, B, vb);
    const float a1 = float(std::atan2((long double)dy1, (long double)dx1));
    float a2 = float(std::atan2((long double)dy2, (long double)dx2));
    const float d = a1 - a2;
    const float twoPi = float(2 * kPi), step = ArcStep();
    EmitPoint(sx, sy, va);
    auto arcPoint = [&](float a) {
        const int64_t x = TruncWide(float(V.x + (long double)R * std::cos((long double)a)));
        const int64_t y = TruncWide(float(V.y + (long double)R * std::sin((long double)a)));
        int32_t v[6];
        v[0] = C.InterpolateValue(Saturate(x), va[0], vb[0], csx, cex);
        for (int k = 1; k < 6; ++k)
            v[k] = C.InterpolateValue(Saturate(y), va[k], vb[k], csy, cey);
        EmitPoint(x, y, v);
    };
    if (d > 0 && d < float(kPi)) {
        if (a1 < a2)
            a2 = a2 - twoPi;
        for (float a = a1 - step; a > a2 + step * 0.25f; a = a - step)
            arcPoint(a);
    } else {
        if (a2 < a1)
            a2 = a2 + twoPi;
        for (float a = a1 + step; a < a2 - step * 0.25f; a = a + step)
            arcPoint(a);
    }
    EmitPoint(ex, ey, vb);
}

// The miter points of vertices First..Last of a pass, in a loop of their own: with nothing but arithmetic between
// them, the divisions of neighbouring joins overlap. The neighbours are those AddJoin is given.
void TKelvoVectorCanvasStroker::PrecomputeMiters(int32_t First, int32_t Last, int32_t N, bool Reverse) {
    for (int32_t i = First; i <= Last; ++i) {
        const int32_t before = i > 0 ? i - 1 : N - 1, after = i + 1 < N ? i + 1 : 0;
        TLinePoint& v = P[i];
        const TDirection d1 = SegmentDirection(Reverse ? i : before, Reverse);
        const TDirection d2 = SegmentDirection(Reverse ? before : i, Reverse);
        v.MiterFound = MiterPoint(P[Reverse ? after : before], v, P[Reverse ? before : after], d1, d2, v.MiterX,
                                  v.MiterY, v.MiterSquared);
    }
}

// The joins at vertices From..To of a polyline of N points: forward, or backward along the other side (Reverse).
// With miters on both sides every join starts at its miter point, whichever way the path turns; those are worked
// out first, and a join whose miter is within its limit, without values to carry, is placed right here.
void TKelvoVectorCanvasStroker::AddJoins(int32_t From, int32_t To, int32_t N, bool Reverse) {
    const bool miters =
        C.LineJoinMode != kvcljmBEVEL && C.LineJoinMode != kvcljmROUND && C.LineInnerJoinMode == kvclijmMITER;
    if (miters)
        PrecomputeMiters(From, To, N, Reverse);
    MitersReady = miters;
    const bool quick = miters && !C.HandleUDD && StraightReach < 0;
    static constexpr int32_t kZero[6] = {};
    for (int32_t j = 0; j <= To - From; ++j) {
        const int32_t i = Reverse ? To - j : From + j;
        const int32_t before = i > 0 ? i - 1 : N - 1, after = i + 1 < N ? i + 1 : 0;
        const int32_t prev = Reverse ? after : before, next = Reverse ? before : after;
        if (quick) {
            const TLinePoint &a = P[prev], &v = P[i], &b = P[next];
            const double limit = Orientation(a.x, a.y, v.x, v.y, b.x, b.y) <= 0 ? OuterSquared : InnerSquared;
            if (v.MiterFound && double(v.MiterSquared) <= limit) {
                EmitPoint(TruncWide(v.MiterX), TruncWide(v.MiterY), kZero);
                continue;
            }
        }
        AddJoin(prev, i, next, Reverse ? i : before, Reverse ? before : i, Reverse);
    }
    MitersReady = false;
}

void TKelvoVectorCanvasStroker::StrokePolyline() {
    // Consecutive duplicates go first (see the top of the file).
    int32_t n = 0;
    for (int32_t i = 0; i < P.Count; ++i)
        if (n == 0 || P[i].x != P[n - 1].x || P[i].y != P[n - 1].y) {
            if (n != i)
                P[n] = P[i];
            ++n;
        }
    P.Count = n;
    if (n < 2)
        return;
    bool closed = false;
    if (P[n - 1].x == P[0].x && P[n - 1].y == P[0].y) {
        --n;
        closed = true;
    }
    for (int32_t i = 0; i < n; ++i) {
        TLinePoint& a = P[i];
        const TLinePoint& b = P[i + 1 < n ? i + 1 : 0];
        const int64_t l = FastLength64(int64_t(b.x) - a.x, int64_t(b.y) - a.y);
        a.Length = l == 0 ? 1 : l;
        const TDirection d = Direction(a, b, a.Length);
        a.Dx = d.dx;
        a.Dy = d.dy;
    }
    if (closed) {
        First = true;
        AddJoins(0, n - 1, n, false);
        CloseOutline();
        First = true;
        AddJoins(0, n - 1, n, true);
        CloseOutline();
        return;
    }
    First = true;
    AddCap(0, 1, 0);
    AddJoins(1, n - 2, n, false);
    AddCap(n - 1, n - 2, n - 2);
    AddJoins(1, n - 2, n, true);
    CloseOutline();
}

// ---- dashes ----

void TKelvoVectorCanvasStroker::AddDashPoint(const TLinePoint& Point) {
    AddHeldPoint();
    if (P.Count == 0 || P[P.Count - 1].x != Point.x || P[P.Count - 1].y != Point.y) {
        C.AddLinePoint(Point.x, Point.y, Point.V);
        DashHasPoints = true;
    }
    ++SegmentPoints;
}

void TKelvoVectorCanvasStroker::AddHeldPoint() {
    if (HasHeld) {
        HasHeld = false;
        AddDashPoint(Held);
    }
}

// A dash of two points has no joins: its sides lie within 2 half widths of its centreline (an offset of up to
// sqrt 2 half widths), and its caps as far beyond its ends, so one that cannot reach the canvas from there draws
// nothing and is not stroked. Fine patterns under wide strokes hold thousands of such dashes beyond the canvas but
// within the walk's reach of it. A dash of three points on one segment, run across pattern characters, keeps its
// join within a small share of a half width of its offset points (see AddMiterJoin), and is skipped the same way.
// The test costs about what stroking a short dash does, and beside the canvas a wide stroke's dashes often all
// reach it (a pixel above the top row folds into it): after each test in a row that finds a dash reaching, as many
// dashes as such tests are stroked untested. Stroking a dash the test would skip gives the same pixels, and those
// stroked so needlessly number at most the square root of twice the reaching ones tested in a row before them. The
// dashes starting at each character of the pattern count apart: each is a copy of the one a period before, and
// along a segment reaches the canvas over a stretch or two, where a dash of another length may not reach it.
void TKelvoVectorCanvasStroker::EmitDash() {
    if (DashHasPoints && P.Count > 1) {
        DashPending = false;
        DashHasPoints = false;
        const long double turn = P.Count == 3 && !DashCrossed ? StraightTurn() : -1;
        if (C.DashShortcuts && (P.Count == 2 || turn >= 0) && !NearCanvas(P[0], P[P.Count - 1])) {
            const size_t start = DashStart - 1;
            if (start < kStreaks && UntestedDashes[start] > 0) {
                --UntestedDashes[start];
            } else {
                ++C.ReachTests;
                int64_t lo = 0, hi = 0;
                if (P.Count == 2)
                    ReachingSteps(P[0], P[1], 1, 2, CapReach(), lo, hi, DashSpread(P[0], P[1]));
                else
                    StraightReachingSteps(P[0], P[2], 1, turn, lo, hi);
                if (lo > hi) {
                    if (start < kStreaks)
                        ReachingStreak[start] = 0;
                    P.Count = 0;
                    DashCrossed = DashButtStart = false;
                    return;
                }
                if (start < kStreaks)
                    UntestedDashes[start] = ++ReachingStreak[start];
            }
        }
        ++C.StrokedDashes;
        ButtFirst = DashButtStart;
        StrokeLinePiece(turn);
        ButtFirst = false;
        P.Count = 0;
        DashCrossed = DashButtStart = false;
    }
}

// The most a piece of a dash within one segment turns from the segment: its ends lie within half a step of the
// segment's Bresenham line and a character's length apart or more, and on a segment along an axis, on the line;
// -1 where characters of a few steps leave that turn unbounded.
long double TKelvoVectorCanvasStroker::StraightTurn() const {
    return DashLength < 5 ? -1 : SegmentAxial ? 0 : 1.0L / (long double)(DashLength - 1);
}

void TKelvoVectorCanvasStroker::StrokeLinePiece(long double Turn) {
    StraightReach = Turn >= 0 ? 4 * Turn * R + kSpurSlack : -1;
    StrokePolyline();
    StraightReach = -1;
}

void TKelvoVectorCanvasStroker::DashStep(const TLinePoint& Point) {
    if (DashCounter == 0) {
        ++C.WalkedCharacters;
        if (DashIndex > Pattern.size())
            DashIndex = 1;
        WasInDash = InDash;
        InDash = Pattern[DashIndex - 1] != ' ';
        if (!InDash) {
            EmitDash();
            DashPending = false;
        } else {
            DashPending = true;
            if (!WasInDash) {
                AddDashPoint(Point);
                DashStart = DashIndex;
            }
        }
    } else if (SegmentStart && InDash) {
        AddDashPoint(Point);
    }
    if (InDash)
        LastInDash = Point;
    if (++DashCounter == CharacterLength()) {
        if (InDash) {
            const bool continues = Pattern[DashIndex < Pattern.size() ? DashIndex : 0] != ' ';
            if (continues && SegmentPoints > 0) {
                Held = Point;
                HasHeld = true;
            } else {
                AddDashPoint(Point);
            }
        }
        DashCounter = 0;
        ++DashIndex;
    }
    SegmentStart = false;
}

// The most a path length grows on its way to the canvas's grid (the matrix's Frobenius norm, x tripled in the
// sub-pixel modes), or -1 when a matrix that is not finite gives no usable bound. A recording dashes its strokes
// again whenever it is drawn under another matrix or size, so the bound holds there too.
long double TKelvoVectorCanvasStroker::Stretch() const {
    const TKelvoVectorCanvasMatrix& m = C.Matrix;
    const long double sx = SubPixel() ? 3 : 1;
    const long double m0 = sx * m.m0, m2 = sx * m.m2, m1 = m.m1, m3 = m.m3;
    if (!std::isfinite(m0 + m1 + m2 + m3 + sx * m.m4 + m.m5))
        return -1;
    return std::sqrt(m0 * m0 + m1 * m1 + m2 * m2 + m3 * m3);
}

// Whether the middle of the dash A-B maps within its least half width on the canvas of the canvas: the reach then
// mostly keeps it, and it is stroked without weighing that (each dash weighed costs more than the rest of its
// stroke when the stroke is wide and every dash reaches). A dash kept is stroked as the full walk strokes it, so
// this changes what a stroke costs, never its pixels.
bool TKelvoVectorCanvasStroker::NearCanvas(const TLinePoint& A, const TLinePoint& B) const {
    const TKelvoVectorCanvasMatrix& m = C.Matrix;
    const double sx = SubPixel() ? 3 : 1;
    const double m0 = sx * m.m0, m2 = sx * m.m2, m4 = sx * m.m4, m1 = m.m1, m3 = m.m3, m5 = m.m5;
    const double norm = m0 * m0 + m1 * m1 + m2 * m2 + m3 * m3;
    if (!(norm > 0) || !std::isfinite(norm + m4 + m5))
        return false;
    // The least length the matrix gives a unit: its area over its largest, which the Frobenius norm bounds.
    const double margin = double(R) * std::fabs(m0 * m3 - m1 * m2) / std::sqrt(norm);
    const double x = 0.5 * (double(A.x) + double(B.x)), y = 0.5 * (double(A.y) + double(B.y));
    const double ix = x * m0 + y * m2 + m4, iy = x * m1 + y * m3 + m5;
    return ix >= -margin && ix <= 256.0 * C.RowWidth + margin && iy >= -margin && iy <= 256.0 * C.Height + margin;
}

// How far apart neighbouring dashes' ends lie on the canvas, in 1/256 pixel, for a period of the pattern on the
// segment A-B (Major steps along its major axis); -1 where the matrix gives no usable length. Measured across the
// direction the stroke's width takes there: the area the matrix gives a step and a unit across it, over the length
// it gives that unit. Under a matrix that keeps angles this is the period's length on the canvas; under one that
// shears the width along the line, the dashes crowd closer than their length along it says.
long double TKelvoVectorCanvasStroker::PeriodOnCanvas(const TLinePoint& A, const TLinePoint& B, int64_t Major) const {
    const TKelvoVectorCanvasMatrix& m = C.Matrix;
    // A matrix that maps the segment's ends so far that a single's rounding moves its points by more than any
    // canvas gives the pattern no period there either.
    const long double far = std::fabs(A.x * m.m0 + A.y * m.m2 + m.m4) + std::fabs(A.x * m.m1 + A.y * m.m3 + m.m5) +
                            std::fabs(B.x * m.m0 + B.y * m.m2 + m.m4) + std::fabs(B.x * m.m1 + B.y * m.m3 + m.m5);
    if (C.LinePatternStep <= 0 || Major <= 0 || Stretch() < 0 || !(far < 0x1p54L))
        return -1;
    const long double dx = (long double)B.x - A.x, dy = (long double)B.y - A.y;
    const long double length = std::sqrt(dx * dx + dy * dy);
    const long double nx = -dy / length * m.m0 + dx / length * m.m2, ny = -dy / length * m.m1 + dx / length * m.m3;
    const long double across = std::sqrt(nx * nx + ny * ny);
    const long double perStep =
        across > 0 ? std::fabs((long double)m.m0 * m.m3 - (long double)m.m2 * m.m1) * length / (across * Major) : 0;
    return (long double)Pattern.size() * C.LinePatternStep * perStep;
}

// Whether the pattern is finer than a pixel on every segment of the polyline (Fine), and its ink share: each run of
// dash characters with what its caps add beyond its ends (a square cap its half width, a round one its area, as
// pi / 4 of that), over the period, at most 1, averaged over the segments by their length. A character spans
// LinePatternStep steps along the segment's major axis, so the share of a cap, whose reach is the same along any
// segment, depends on the segment's direction.
bool TKelvoVectorCanvasStroker::PatternShare(const TLinePoint* Points, size_t Count, long double& Share,
                                             bool& Fine) const {
    Fine = true;
    const long double cap = C.LineCapMode == kvclcmSQUARE ? 1 : C.LineCapMode == kvclcmROUND ? kPi / 4 : 0;
    const long double size = (long double)Pattern.size(), step = C.LinePatternStep;
    long double inked = 0, total = 0;
    for (size_t i = 1; i < Count; ++i) {
        const TLinePoint &a = Points[i - 1], &b = Points[i];
        const long double dx = (long double)b.x - a.x, dy = (long double)b.y - a.y;
        const int64_t major = int64_t(std::max(std::fabs(dx), std::fabs(dy)));
        if (major == 0)
            continue;
        const long double period = PeriodOnCanvas(a, b, major);
        Fine = Fine && period >= 0 && period < 256;
        const long double length = std::sqrt(dx * dx + dy * dy), perStep = length / (long double)major;
        const long double dashes = (long double)DashCharacters * step * perStep + 2 * cap * R * (long double)DashRuns;
        inked += length * std::min<long double>(1, dashes / (size * step * perStep));
        total += length;
    }
    if (!(total > 0))
        return false;
    Share = inked / total;
    return true;
}

// Whether the stroke is so wide against its characters that the turn the walk's rounding gives each dash's pieces
// (see StraightTurn) sweeps its sides along the line over 16 periods, crossing its neighbours' (a half width 16
// times the square of a pixel's characters, in pixels): every pixel near the line then lies within the reach of
// that many dashes, each a fan of the width's rounding rather than a dash. Such a stroke is drawn as its line at the
// pattern's share, like a pattern finer than a pixel: the one place where a pattern of a pixel or more does not give
// the pixels of its dashes. The test looks only at the width and the pattern, not at the path or the canvas, so
// what a stroke inks on the canvas does not depend on how far its path runs beyond it, nor on the canvas's size.
bool TKelvoVectorCanvasStroker::Swept() const {
    const long double step = C.LinePatternStep, period = (long double)Pattern.size() * step;
    return Stretch() > 0 && step >= 5 && R / (step - 1) >= 16 * period;
}

// The lengths of a dash and of a blank pattern character on the segment A-B: LinePatternStep, but in the draft
// mode, where a pattern finer than a pixel is walked stretched to a period of a pixel (or of the fewest whole
// steps that make at least one), and where the matrix gives the pattern no usable period. Stretched butt-capped dashes
// keep the pattern's proportion of dash to gap. Caps reach a fixed length beyond each dash, so stretched as they are,
// square and round caps would cover less of the longer gaps than of the fine ones: the dash characters grow so that the
// dashes with their caps cover the share of the period that the fine ones did, the gaps closing where the fine ones
// closed.
void TKelvoVectorCanvasStroker::PatternLengthsOn(const TLinePoint& A, const TLinePoint& B, int64_t Major, int64_t& Dash,
                                                 int64_t& Gap) const {
    const int64_t step = C.LinePatternStep;
    Dash = Gap = step;
    if (!C.DashShortcuts || Pattern.empty() || step <= 0 || Major <= 0)
        return;
    // A bound far beyond any segment's length (2^33 steps): one character then spans the whole segment. A matrix
    // that is not finite gives the pattern no period on the canvas, and the outline no place there; nor does one
    // that maps the segment's ends so far that a single's rounding moves its points by more than any canvas.
    constexpr long double kLongest = 0x1p40L;
    const long double onCanvas = PeriodOnCanvas(A, B, Major);
    if (onCanvas < 0) {
        Dash = Gap = int64_t(kLongest);
        return;
    }
    if (C.RenderingMode != kvcrmDRAFT || onCanvas >= 256)
        return;
    const long double size = (long double)Pattern.size();
    const long double perStep = onCanvas / (size * (long double)step);
    const long double stretched = perStep > 0 ? std::ceil(256 / (size * perStep)) : kLongest;
    Dash = Gap = !(stretched < kLongest) ? int64_t(kLongest) : std::max(step, int64_t(stretched));
    const int64_t dashes = DashCharacters, runs = DashRuns, gaps = int64_t(Pattern.size()) - dashes;
    if (gaps == 0 || dashes == 0 || runs == 0 || Dash >= int64_t(kLongest) || size * (long double)Dash > 0x1p60L)
        return;
    const long double dx = (long double)B.x - A.x, dy = (long double)B.y - A.y;
    const long double length = std::sqrt(dx * dx + dy * dy);
    // Each cap's reach along the line, in steps.
    const long double cap = C.LineCapMode == kvclcmSQUARE ? 1 : C.LineCapMode == kvclcmROUND ? kPi / 4 : 0;
    const long double reach = cap * R * (long double)Major / length;
    // A dash ends a step before its last character does: at fine patterns a sizeable share of its length.
    const long double period = size * (long double)step, scale = (long double)Dash / (long double)step;
    const long double inked = (long double)(dashes * step - runs);
    const long double covered = std::min<long double>(period, inked + 2 * runs * reach);
    const long double dash = std::max(inked * scale, covered * scale - 2 * runs * reach) + (long double)runs;
    const long double total = size * (long double)Dash;
    Dash = std::clamp<int64_t>(std::llround(dash / (long double)dashes), 1,
                               int64_t((total - (long double)gaps) / (long double)dashes));
    Gap = std::max<int64_t>(1, std::llround((total - (long double)(Dash * dashes)) / (long double)gaps));
}

// The steps Lo..Hi of the walk from A to B (0..Major along the major axis) whose stroke may reach the canvas when
// the outline lies within Across half widths of the centreline and Along half widths beyond the step along it;
// Lo > Hi when none may. That box is mapped through the matrix and tested against the canvas on both of the
// canvas's axes and on the box's own, so a wide line reaches along itself only as far as its caps do, and a line
// under a matrix that flattens it only as far across itself as the flattened width. Room is left for the outline's
// truncation, the matrix's single precision and one pixel left of and above the canvas that truncation brings into
// it. The box holds all of the outline it stands for, so whatever is skipped lies beyond the canvas's reach
// whichever way the canvas extends. Without a finite matrix every step counts.
void TKelvoVectorCanvasStroker::ReachingSteps(const TLinePoint& A, const TLinePoint& B, int64_t Major,
                                              long double Across, long double Along, int64_t& Lo, int64_t& Hi,
                                              long double Spread, int64_t Span, int64_t From, long double JoinAlong,
                                              long double JoinTurn) const {
    Lo = 0;
    Hi = Major;
    const long double stretch = Stretch();
    if (stretch < 0)
        return;
    const TKelvoVectorCanvasMatrix& m = C.Matrix;
    const long double sx = SubPixel() ? 3 : 1;
    const long double m0 = sx * m.m0, m2 = sx * m.m2, m4 = sx * m.m4, m1 = m.m1, m3 = m.m3, m5 = m.m5;
    const long double ax = A.x * m0 + A.y * m2 + m4, ay = A.x * m1 + A.y * m3 + m5;
    const long double bx = B.x * m0 + B.y * m2 + m4, by = B.x * m1 + B.y * m3 + m5;
    // Singles move only the points the fill path maps itself, those whose images lie within the 32-bit range (the
    // others are cut on their exact images); a matrix that can be inverted bounds their user coordinates, and so
    // the rounding of its products, however far the segment's ends map.
    long double singles = std::fabs(ax) + std::fabs(ay) + std::fabs(bx) + std::fabs(by);
    // The same for the y images alone, which the rows and the top row's strip are judged by: the terms summed there.
    long double singlesY =
        std::fabs(A.x * m1) + std::fabs(A.y * m3) + std::fabs(B.x * m1) + std::fabs(B.y * m3) + 2 * std::fabs(m5);
    if (const long double det = std::fabs(m0 * m3 - m2 * m1); det > 0) {
        const long double rx = 0x1p31L + std::fabs(m4), ry = 0x1p31L + std::fabs(m5);
        const long double ux = (std::fabs(m3) * rx + std::fabs(m2) * ry) / det;
        const long double uy = (std::fabs(m1) * rx + std::fabs(m0) * ry) / det;
        singles = std::min(singles, ux * (std::fabs(m0) + std::fabs(m1)) + uy * (std::fabs(m2) + std::fabs(m3)) +
                                        std::fabs(m4) + std::fabs(m5));
        singlesY = std::min(singlesY, 2 * (ux * std::fabs(m1) + uy * std::fabs(m3) + std::fabs(m5)));
    }
    const long double slack = 16 * stretch + 1024 + singles * 0x1p-20L;
    // The canvas, widened by the slack, as its centre and half sizes.
    const long double hw = 128.0L * (C.RowWidth + 1) + slack + DraftWiden(), hh = 128.0L * (C.Height + 1) + slack;
    const long double cx = 128.0L * (C.RowWidth - 1), cy = 128.0L * (C.Height - 1);
    // The box's half axes on the canvas: along the segment (U) and across it (N).
    const long double ux = (long double)B.x - A.x, uy = (long double)B.y - A.y;
    const long double length = std::sqrt(ux * ux + uy * uy);
    long double Ux = 0, Uy = 0, Nx = 0, Ny = 0;
    if (length > 0) {
        const long double a = Along * R / length, n = Across * R / length;
        Ux = a * (ux * m0 + uy * m2);
        Uy = a * (ux * m1 + uy * m3);
        Nx = n * (-uy * m0 + ux * m2);
        Ny = n * (-uy * m1 + ux * m3);
    } else {
        Ux = Uy = Nx = Ny = std::max(Along, Across) * R * stretch;
    }
    const long double dx = bx - ax, dy = by - ay;
    // The steps T0..T1 whose box overlaps the canvas, or with Sides false its rows across their whole length: on
    // each axis (ex, ey), the box at step t overlaps when |P + t Q| <= H.
    auto reach = [&](bool Sides, long double& T0, long double& T1) {
        T0 = 0;
        T1 = 1;
        auto overlap = [&](long double ex, long double ey, long double box) {
            const long double p = (ax - cx) * ex + (ay - cy) * ey, q = dx * ex + dy * ey;
            const long double h = box + hw * std::fabs(ex) + hh * std::fabs(ey);
            if (q == 0) {
                if (!(std::fabs(p) <= h))
                    T0 = 2;
                return;
            }
            const long double lo = (-h - p) / q, hi = (h - p) / q;
            T0 = std::max(T0, std::min(lo, hi));
            T1 = std::min(T1, std::max(lo, hi));
        };
        overlap(0, 1, std::fabs(Uy) + std::fabs(Ny));
        if (!Sides)
            return;
        overlap(1, 0, std::fabs(Ux) + std::fabs(Nx));
        // The box's own axes, scaled to keep the products in range: across U, and across N.
        if (const long double u = std::fabs(Ux) + std::fabs(Uy); u > 0)
            overlap(-Uy / u, Ux / u, std::fabs(-Uy * Nx + Ux * Ny) / u);
        if (const long double n = std::fabs(Nx) + std::fabs(Ny); n > 0)
            overlap(-Ny / n, Nx / n, std::fabs(-Ny * Ux + Nx * Uy) / n);
    };
    // Beside the canvas a stroke may still change it. The sub-pixel modes resolve every row a contour touches,
    // covered or not, so there a box beside the canvas counts unless every row it may touch (a row for each 256
    // units it spans, cut at the canvas's top and bottom) has been touched already. And the rows are cut by
    // truncating division: a line from above the canvas's top row ending less than a pixel above the canvas crosses
    // the boundaries of row 0 where it would cross them extended, however far beside the canvas it lies, so the
    // sides count only for outlines without a point there. The draft fill pairs edges across the row, so there the
    // sides lie further out (see DraftWiden).
    // Where an outline's points may lie on the canvas's y axis, as ranges from the step's point there. A dash of two
    // points has them only at its caps: the offsets of its ends, a square cap's moved along the dash, or a round
    // cap's arc, within a half width of its end on every side; a dash run across characters adds its joins, near
    // the offsets of their vertex. Tight bounds the truncations and the singles that move them. Unless the outline
    // is cut at the coordinate range on its way into a recording (see ClipOutline), which adds points along its
    // lines anywhere on the canvas. A cut on the canvas's side (see CutOnCanvas) adds them only far beside or above
    // it, where a line from above ending in the strip continues away from the canvas.
    std::array<std::pair<long double, long double>, 6> points{};
    // How far above and below its centre a dash's outline surely reaches on the canvas: its ends' offset points.
    long double sure = -1;
    size_t count = 0;
    const long double tight = 4 * stretch + 4 + singlesY * 0x1p-20L;
    const long double within = 4 * R + std::max({std::abs(A.x), std::abs(A.y), std::abs(B.x), std::abs(B.y)});
    // The widest any one edge of a dash's outline may run across the canvas's columns: a side runs the dash's
    // length and its caps' reach; a butt or square cap's edges run across the box; a round cap's arc is cut in
    // chords of its step. The box bounds them all.
    const long double dashWide = std::fabs(dx) * (long double)(Span >= 0 ? std::min(Span, Major) : Major) /
                                 (long double)std::max<int64_t>(Major, 1);
    long double edgeWide = dashWide + 2 * (std::fabs(Ux) + std::fabs(Nx)) + slack;
    if (Spread >= 0 && length > 0 && within < 0x1p31L) {
        // The half width as a single and its offsets' integer length may differ by its rounding.
        const long double my = std::sqrt(m1 * m1 + m3 * m3);
        // A join's point along a piece turned from the segment by up to JoinTurn, placed in singles (each axis to
        // within its own magnitude's rounding) and truncated.
        const long double wx = 4 * R + std::max(std::abs(A.x), std::abs(B.x));
        const long double wy = 4 * R + std::max(std::abs(A.y), std::abs(B.y));
        const long double join =
            JoinAlong > 0 ? JoinAlong * (std::fabs(ux * m1 + uy * m3) / length + 2 * JoinTurn * my) +
                                (wx * std::fabs(m1) + wy * std::fabs(m3)) * 0x1p-20L + 2 * std::sqrt(2.0L) * my
                          : 0;
        const long double slop = (Spread + 0x1p-20L) * R * my + tight + join;
        const long double across = R * (uy * m1 - ux * m3) / length;
        sure = std::fabs(across) - slop - 2;
        const long double along = C.LineCapMode == kvclcmSQUARE ? R * (ux * m1 + uy * m3) / length : 0;
        if (C.LineCapMode == kvclcmROUND) {
            points[count++] = {-R * my - slop, R * my + slop};
            // An arc's chords span at most its step's angle, the sides the dash's length and their ends' spread.
            long double step = 2 * std::acos((long double)(R / (R + 32.0f)));
            if (!(step >= kMinArcStep))
                step = kMinArcStep;
            edgeWide = std::min(edgeWide, dashWide + (step + 2 * Spread + 0x1p-20L) * R * stretch +
                                              2 * JoinAlong * stretch + join + tight + slack);
        } else {
            for (const long double side : {-across, across})
                for (const long double end : {-along, 0.0L, along})
                    points[count++] = {side + end - slop, side + end + slop};
        }
    } else {
        const long double box = std::fabs(Uy) + std::fabs(Ny) + slack;
        points[count++] = {-box, box};
    }
    // Stretches of steps that may reach the canvas, each as a range of t.
    std::array<std::pair<long double, long double>, 5> ranges{};
    size_t ranged = 0;
    long double t0 = 0, t1 = 1;
    reach(true, t0, t1);
    ranges[ranged++] = {t0, t1};
    if (CountRows && RowsCount()) {
        long double r0 = 0, r1 = 1;
        reach(false, r0, r1);
        long double lo = INFINITY, hi = -INFINITY;
        for (size_t i = 0; i < count; ++i) {
            lo = std::min(lo, points[i].first);
            hi = std::max(hi, points[i].second);
        }
        // Of the steps from the walk's on whose rows lie on the canvas (the strip above its top row folding into
        // that row), those that may touch a row not touched yet: below the last touched row or above the first.
        r0 = std::max(r0, (long double)From / (long double)std::max<int64_t>(Major, 1));
        const TKelvoVectorCanvasRowRange& touched = C.CurrentShape->Dirty;
        // The steps whose y (+ lo or hi) lies at or beyond Bound (Beyond) or before it, within l..h.
        auto stepsOn = [&](long double a, long double d, long double Bound, bool Beyond, long double& l,
                           long double& h) {
            const long double c = Bound - a;
            if (d == 0) {
                if (Beyond ? !(0 >= c) : !(0 < c))
                    l = 2;
            } else if ((d > 0) == Beyond) {
                l = std::max(l, c / d);
            } else {
                h = std::min(h, c / d);
            }
        };
        auto steps = [&](long double Bound, bool Beyond, long double& l, long double& h) {
            stepsOn(ay, dy, Bound, Beyond, l, h);
        };
        steps(-256 - hi, true, r0, r1);
        steps(256.0L * C.Height - lo, false, r0, r1);
        // An outline wholly beyond the coordinate range left or right of the canvas is cut to nothing (see
        // CutOnCanvas), and touches no row.
        if (!C.Recording) {
            const long double bound = 0x1p31L + std::fabs(Ux) + std::fabs(Nx) + slack;
            stepsOn(ax, dx, -bound, true, r0, r1);
            stepsOn(ax, dx, bound, false, r0, r1);
        }
        long double u0 = 2, u1 = -1;
        auto untouched = [&](long double Bound, bool Beyond) {
            long double l = r0, h = r1;
            steps(Bound, Beyond, l, h);
            if (l <= h) {
                u0 = std::min(u0, l);
                u1 = std::max(u1, h);
            }
        };
        // The rows that dashes the walk strokes surely touch, whatever it skips: on a segment walked from its start,
        // two windows of two periods each way are walked, near its ends where the outline stays within the
        // coordinate range; a dash lies in each, its centre within two periods of the window's.
        int32_t first = touched.First, last = touched.Last;
        bool none = touched.None;
        const long double s = Span > 0 && Major > 0 ? (long double)Span / (long double)Major : -1;
        if (s > 0 && DashCharacters > 0 && !C.Recording && sure - 2 * std::fabs(dy) * s > 0) {
            const long double half = sure - 2 * std::fabs(dy) * s;
            long double w0 = 2 * s, w1 = 1 - 2 * s;
            const long double bx = 0x1p31L - std::fabs(Ux) - std::fabs(Nx) - slack;
            const long double by = 0x1p31L - std::fabs(Uy) - std::fabs(Ny) - slack;
            stepsOn(ax, dx, -bx, true, w0, w1);
            stepsOn(ax, dx, bx, false, w0, w1);
            stepsOn(ay, dy, -by, true, w0, w1);
            stepsOn(ay, dy, by, false, w0, w1);
            if (bx > 0 && by > 0 && w0 <= w1) {
                for (const long double w : {w0, w1}) {
                    const long double y = ay + w * dy;
                    if (!(y + half > -256 && y - half < 256.0L * C.Height))
                        continue;
                    const int32_t f = int32_t(std::max<long double>(0, std::floor((y - half) / 256)));
                    const int32_t l = int32_t(std::clamp<long double>(std::floor((y + half) / 256), 0, C.Height - 1));
                    if (none || (f <= last + 1 && l >= first - 1)) {
                        first = none ? f : std::min(first, f);
                        last = none ? l : std::max(last, l);
                        none = false;
                    }
                    ranges[ranged++] = {std::max<long double>(0, w - 2 * s), std::min<long double>(1, w + 2 * s)};
                }
            }
        }
        if (none) {
            u0 = r0;
            u1 = r1;
        } else {
            if (last < C.Height - 1)
                untouched(256.0L * (last + 1) - hi, true);
            if (first > 0)
                untouched(256.0L * first - lo, false);
        }
        ranges[ranged++] = {u0, u1};
    }
    if (C.RenderingMode != kvcrmDRAFT) {
        long double r0 = 0, r1 = 1;
        reach(false, r0, r1);
        // The steps whose outline may have a point less than a pixel above the canvas, the end of a line from
        // above that folds: those whose point lies within the strip, widened by the slack. Such a line's piece in
        // the top row runs from its end to where it would cross the row's top extended, less than 256 times its
        // width across the columns away, so only steps whose box comes that near the canvas's columns count.
        {
            const long double reachX = hw + std::fabs(Ux) + std::fabs(Nx) + 256 * edgeWide;
            const long double p = ax - cx, lo = (-reachX - p), hi = (reachX - p); // lo <= t dx <= hi
            if (dx == 0) {
                if (!(lo <= 0 && 0 <= hi))
                    r0 = 2;
            } else {
                r0 = std::max(r0, std::min(lo / dx, hi / dx));
                r1 = std::min(r1, std::max(lo / dx, hi / dx));
            }
        }
        long double f0 = 2, f1 = -1;
        auto fold = [&](long double Lo, long double Hi) {
            const long double a = -256 - slack - Hi - ay, b = slack - Lo - ay; // a < t dy < b
            if (dy == 0) {
                if (a < 0 && 0 < b) {
                    f0 = 0;
                    f1 = 1;
                }
                return;
            }
            const long double lo = std::max<long double>(std::min(a / dy, b / dy), 0);
            const long double hi = std::min<long double>(std::max(a / dy, b / dy), 1);
            if (lo <= hi) {
                f0 = std::min(f0, lo);
                f1 = std::max(f1, hi);
            }
        };
        for (size_t i = 0; i < count; ++i)
            fold(points[i].first, points[i].second);
        ranges[ranged++] = {std::max(r0, f0), std::min(r1, f1)};
    }
    std::vector<std::pair<long double, long double>>& stretches = Stretches;
    stretches.assign(ranges.begin(), ranges.begin() + ptrdiff_t(ranged));
    // With values, a dash in the canvas's rows beside the canvas may hold the cell of a row nearest the canvas on
    // its side, which anchors the values of the columns between it and the canvas, or count among the row's cells
    // (see RasteriseValueLines). Along a segment beyond a side, the dashes nearest the canvas stand for those beyond
    // them: where the centreline crosses a row over three periods or more away from the segment's ends, the dashes
    // within the three periods nearest the canvas lie inside their outlines, which cross the row at least twice
    // nearer the canvas than their centreline, in cells of the row; a dash whose box keeps three columns beyond that
    // in every row it may touch has none of the row's nearest cells, and the row's count is full without it. Such
    // dashes are skipped; every other step in the canvas's rows counts. A contour cut on the canvas (see
    // CutOnCanvas) keeps within its box, but one beyond the clipping margin may lose the row: where the segment's
    // boxes reach beyond the coordinate range, only dashes within the margin stand for others.
    if (C.HandleUDD) {
        long double b0 = 0, b1 = 1;
        reach(false, b0, b1);
        const long double sizeSteps = (long double)Pattern.size() * (long double)std::max(DashLength, GapLength);
        const long double periodT = Major > 1 ? sizeSteps / (long double)Major : INFINITY;
        if (!(3 * periodT < 0.5L) || C.Recording) {
            stretches.emplace_back(b0, b1);
        } else {
            long double bx = std::fabs(Ux) + std::fabs(Nx) + slack, by = std::fabs(Uy) + std::fabs(Ny) + slack;
            // Dashes of one character each are pieces of the segment of two points, whose outlines lie within the
            // half width across it, stretched by their integer length's rounding, and their caps' reach: a box
            // that tight keeps rows the outlines never touch from counting.
            if (length > 0 && DashCharacters == DashRuns && DashLength >= 4) {
                const long double n = R / length, excess = 1 + LengthExcess((long double)DashLength);
                const long double rounding = 4 * stretch + 16;
                const bool capped = C.LineCapMode == kvclcmSQUARE || C.LineCapMode == kvclcmROUND;
                const long double capX = capped ? 2 * R * std::sqrt(m0 * m0 + m2 * m2) : 0;
                const long double capY = capped ? 2 * R * std::sqrt(m1 * m1 + m3 * m3) : 0;
                bx = std::min(bx, (std::fabs(n * (-uy * m0 + ux * m2)) + capX) * excess + rounding);
                by = std::min(by, (std::fabs(n * (-uy * m1 + ux * m3)) + capY) * excess + rounding);
            }
            const long double margin = 3 * 256, edge = 256.0L * C.RowWidth, clip = kClipMargin + 512;
            const long double endT = periodT + 4 / (long double)Major;
            // How far lines within every dash's outline lie from the centreline, on the canvas: nine tenths of the
            // half width across it less its rounding, where the dashes are straight or turn little (see
            // StraightTurn); the centreline alone elsewhere.
            long double insideX = 0, insideY = 0;
            if (const long double turn = StraightTurn();
                length > 0 && (DashCharacters == DashRuns || (turn >= 0 && turn < 0.05L))) {
                const long double n = R / length, rounding = 4 * stretch + 4;
                insideX = std::max<long double>(0, 0.9L * std::fabs(n * (-uy * m0 + ux * m2)) - rounding);
                insideY = std::max<long double>(0, 0.9L * std::fabs(n * (-uy * m1 + ux * m3)) - rounding);
            }
            const bool cut = std::max(std::fabs(ax), std::fabs(ax + dx)) + bx >= 0x1p31L ||
                             std::max(std::fabs(ay), std::fabs(ay + dy)) + by >= 0x1p31L;
            // The t where Lo <= a + t d <= Hi, within T0..T1.
            auto within = [](long double a, long double d, long double Lo, long double Hi, long double& T0,
                             long double& T1) {
                if (d == 0) {
                    if (!(Lo <= a && a <= Hi))
                        T0 = 2;
                    return;
                }
                const long double l = (Lo - a) / d, h = (Hi - a) / d;
                T0 = std::max(T0, std::min(l, h));
                T1 = std::min(T1, std::max(l, h));
            };
            // A row's stretch reaching farther beside the canvas than 32 times the canvas's width and height
            // beyond the dashes' own reach: the row's outlines are met only that far away (a line nearly along the
            // rows that enters them there, or boxes swept along the line by a huge width under a matrix that
            // stretches it). Such a row is left to the canvas's reach, and its values may differ from the plain
            // walk's there.
            const long double longest = 8192.0L * (C.RowWidth + C.Height) + 4 * (bx + margin);
            auto keep = [&](long double T0, long double T1) {
                if (T0 <= T1 && (T1 - T0) * std::fabs(dx) <= longest)
                    stretches.emplace_back(T0, T1);
            };
            for (const bool left : {true, false})
                for (int32_t r = 0; r < C.Height; ++r) {
                    const long double y0 = r == 0 ? -256 : 256.0L * r, y1 = 256.0L * (r + 1);
                    // The steps whose box may touch the row beyond this side.
                    long double t0 = b0, t1 = b1;
                    within(ay, dy, y0 - by, y1 + by, t0, t1);
                    if (left)
                        within(ax, dx, -INFINITY, bx, t0, t1);
                    else
                        within(ax, dx, edge - bx, INFINITY, t0, t1);
                    if (!(t0 <= t1))
                        continue;
                    // Where a line within the outlines, along the centreline, crosses the row away from the
                    // segment's ends: its end nearest the side, and three periods on from there.
                    long double c0 = endT, c1 = 1 - endT;
                    within(ay, dy, y0 - insideY, y1 - 0x1p-8L + insideY, c0, c1);
                    // Where the outlines lie wholly in the columns beyond the side.
                    if (left)
                        within(ax, dx, -INFINITY, -768 - bx, c0, c1);
                    else
                        within(ax, dx, edge + 768 + bx, INFINITY, c0, c1);
                    if (dx != 0 && c0 <= c1) {
                        const bool upward = (dx > 0) == left; // the side lies toward larger t
                        const long double near = upward ? c1 : c0,
                                          far = upward ? near - 3 * periodT : near + 3 * periodT;
                        const long double x = ax + far * dx + (left ? -insideX : insideX);
                        // Steps whose box comes within the margin of x count; where the segment's boxes reach
                        // beyond the range, x must lie within the clipping margin.
                        const bool shadows =
                            far >= c0 && far <= c1 && (!cut || (left ? x - margin > -clip : x + margin < edge + clip));
                        if (shadows) {
                            if (left)
                                within(ax, dx, x - margin - bx, INFINITY, t0, t1);
                            else
                                within(ax, dx, -INFINITY, x + margin + bx, t0, t1);
                            keep(t0, t1);
                            continue;
                        }
                    }
                    keep(t0, t1);
                }
        }
    }
    // The first stretch of reaching steps that ends at or after the walk's step, joined with those it meets: the
    // walk asks again once past it.
    const long double fromT = (long double)From / (long double)std::max<int64_t>(Major, 1);
    t0 = 2;
    t1 = -1;
    auto counts = [&](size_t i) { return stretches[i].first <= stretches[i].second && stretches[i].second >= fromT; };
    for (size_t i = 0; i < stretches.size(); ++i)
        if (counts(i) && (t0 > t1 || stretches[i].first < t0)) {
            t0 = stretches[i].first;
            t1 = stretches[i].second;
        }
    for (bool grown = t0 <= t1; grown;) {
        grown = false;
        for (size_t i = 0; i < stretches.size(); ++i)
            if (counts(i) && stretches[i].first <= t1 && stretches[i].second > t1) {
                t1 = stretches[i].second;
                grown = true;
            }
    }
    if (!(t0 <= t1)) {
        Lo = Major + 1;
        Hi = -1;
        return;
    }
    Lo = std::max<int64_t>(0, int64_t(std::floor(t0 * Major)) - 2);
    Hi = std::min<int64_t>(Major, int64_t(std::ceil(t1 * Major)) + 2);
}

long double TKelvoVectorCanvasStroker::DraftWiden() const {
    if (C.RenderingMode != kvcrmDRAFT)
        return 0;
    const long double before = (long double)C.CurrentShape->DraftPolygons.ScanWidestRun() * 256 + 512;
    return std::max(OwnDraftRun, before);
}

// Jumps: at the start of a pattern character that no dash runs on into, a whole number of period pairs ahead the walk
// is in the same state. Pairs, because when every dash of the pattern is a single point the leftover point that joins
// the next dash alternates from one period to the next. The walk jumps only after two periods of the segment (so that
// its state repeats), and only where two periods and two steps walked exactly lie between the jump and any step that
// may reach the canvas, and before the segment's end: the outline differs only around the jump, within the stroke's
// reach of steps that cannot reach the canvas, and from those two periods on the walk is exact again.
void TKelvoVectorCanvasStroker::DashSegment(const TLinePoint& A, const TLinePoint& B) {
    SegmentStart = C.LinePatternVertices;
    SegmentPoints = 0;
    DashCrossed = P.Count > 0;
    ReachingStreak.fill(0);
    UntestedDashes.fill(0);
    const int64_t dx = int64_t(B.x) - A.x, dy = int64_t(B.y) - A.y;
    const bool xMajor = std::llabs(dx) >= std::llabs(dy);
    const int64_t major = xMajor ? std::llabs(dx) : std::llabs(dy), minor = xMajor ? std::llabs(dy) : std::llabs(dx);
    SegmentAxial = minor == 0;
    // New character lengths carry the phase within the current character over in proportion.
    int64_t dashLength = 0, gapLength = 0;
    PatternLengthsOn(A, B, major, dashLength, gapLength);
    if (dashLength != DashLength || gapLength != GapLength) {
        const int64_t before = CharacterLength();
        DashLength = dashLength;
        GapLength = gapLength;
        const int64_t after = CharacterLength();
        if (DashCounter > 0 && before > 0 && after > 1) {
            const long double part = (long double)DashCounter / (long double)before;
            DashCounter = std::clamp<int64_t>(int64_t(part * (long double)after), 1, after - 1);
        } else if (DashCounter > 0) {
            DashCounter = 0; // a character of one step: the current one begins again
        }
    }
    DashStep(A);
    const int64_t majorSign = (xMajor ? dx : dy) < 0 ? -1 : 1, minorSign = (xMajor ? dy : dx) < 0 ? -1 : 1;
    const int64_t a0 = xMajor ? A.x : A.y, a1 = xMajor ? B.x : B.y;
    // Position after k unit steps of the Bresenham walk (error term starting at -major, raised by 2 minor per
    // step before its test): the minor axis has then moved by k minor / major rounded half up.
    // Its divisions are most of a coarse walk's cost: a value the same at both ends, or a minor axis that does not
    // move, is taken as it is.
    auto pointAt = [&](int64_t k) {
        const int64_t m = minor == 0 ? 0 : MinorSteps(k, minor, major);
        const int64_t pm = a0 + majorSign * k, pn = (xMajor ? A.y : A.x) + minorSign * m;
        TLinePoint p{};
        p.x = int32_t(xMajor ? pm : pn);
        p.y = int32_t(xMajor ? pn : pm);
        for (int v = 0; v < 6; ++v)
            p.V[v] = A.V[v] == B.V[v] ? A.V[v] : InterpolateAlong(a0, pm, a1, A.V[v], B.V[v]);
        return p;
    };
    // The step whose point is the last visited inside a dash when that was passed over, worked out at the
    // segment's end unless a dash's step visited later replaces it; -1 for none.
    int64_t lastStep = -1;
    int64_t lo = 0, hi = major, period = 0, from = 0;
    bool exhausted = false;
    std::function<void()> reaching;
    if (C.DashShortcuts && DashLength > 0 && GapLength > 0 && std::max(DashLength, GapLength) <= kMaxDashJump &&
        Pattern.size() <= size_t(kMaxDashJump)) {
        period = PatternPeriod();
        if (period <= kMaxDashJump / 2) {
            // Between the segment's ends, which are always walked, the walk skips dashes whose points lie on the
            // segment's Bresenham line, within half a step of it. A dash of two points, turned from the segment by
            // an angle whose sine is at most the reciprocal of its length along the major axis, has its sides and
            // caps within 2 half widths of it and beyond its ends, reaching that share of them further along the
            // segment and across it. A dash running on across pattern characters has a join where its pieces meet,
            // and a join of two nearly parallel pieces may put its miter anywhere up to its limit from its vertex,
            // 4 half widths, or take the miter's fallback, which pushes an offset point 4 offsets along its piece;
            // so may those of pieces a few steps long: every outline point then lies within sqrt 17 offsets of its
            // point of the centreline, under 6 half widths. Their offsets exceed the half width by their integer
            // lengths' rounding (see LengthExcess), along an axis too.
            const int64_t shortest = std::min(DashLength, GapLength) - 1;
            reaching = [&, shortest] {
                const int64_t span = PatternPeriod();
                if (DashCharacters == DashRuns && shortest >= 4) {
                    // Along an axis the dashes do not turn: their sides lie straight across it.
                    const long double turn = 1.0L / (long double)shortest, turned = SegmentAxial ? 0 : turn;
                    ReachingSteps(A, B, major, 2 + CapReach() * turned, CapReach() + 2 * turned, lo, hi,
                                  (SegmentAxial ? 0 : turn) + std::max(2 * turn, LengthExcess((long double)shortest)),
                                  span, from);
                } else if (StraightTurn() >= 0 && shortest >= 4) {
                    // A dash run across pattern characters joins its pieces within a small share of a half width
                    // of its sides (see AddMiterJoin).
                    StraightReachingSteps(A, B, major, StraightTurn(), lo, hi, span, from);
                } else {
                    ReachingSteps(A, B, major, 6, 6, lo, hi, -1, span, from);
                }
            };
            reaching();
        } else {
            period = 0;
        }
    }
    // A pattern without blanks is one dash, whose pieces on a segment end at its first and last character
    // boundaries there: once the first is passed, whole periods change nothing but the last, and are jumped up to
    // the segment's last period, wherever the canvas lies.
    const TKelvoVectorCanvasRowRange& touchedNow = C.CurrentShape->Dirty;
    const bool rows = reaching && RowsCount();
    TKelvoVectorCanvasRowRange touched = touchedNow;
    const bool gapless = C.DashShortcuts && DashCharacters == int64_t(Pattern.size()) && DashLength > 0;
    const int64_t gaplessPeriod = gapless ? int64_t(Pattern.size()) * DashLength : 0;
    // A pattern of blanks alone starts no dash: whole periods change nothing, and are jumped wherever they lie.
    const int64_t blankPeriod =
        C.DashShortcuts && DashCharacters == 0 && GapLength > 0 ? int64_t(Pattern.size()) * GapLength : 0;
    // In the sub-pixel modes a dash beside the canvas counts while it may touch a row not touched yet, and on a
    // shallow segment the rounding the reach leaves round a dash's rows may straddle a row's boundary over millions
    // of steps. But along a stretch where the walk keeps its minor coordinate, the dashes of each period pair are
    // copies of one another moved along the major axis: their outlines' points have the same coordinates across it,
    // and where the matrix takes the canvas's rows from that coordinate alone (and no cut moves the points), they
    // touch the same rows. So once the dashes of a period pair have been walked there, from a step where no dash is
    // open to the next such step, every row their copies further along the stretch may touch is touched (by them,
    // or already when the reach let them go unstroked), and the copies are skipped, short of the steps that may
    // reach the canvas's pixels or fold onto its top row. The walk then lands where it would have been, no dash
    // open, and goes on exactly.
    const TKelvoVectorCanvasMatrix& matrix = C.Matrix;
    const bool copies = rows && !C.Recording && (xMajor ? matrix.m1 : matrix.m3) == 0.0f;
    int64_t probeFrom = -1, probeMinor = 0, sideFrom = -1, sideLo = 0, sideHi = -1;
    const long double sx = SubPixel() ? 3 : 1;
    // Whether the outlines of dashes between the points P and Q stay within the 32-bit range in user units and on
    // the canvas's grid, so that none is cut (see CutOnCanvas): each point lies within (CapReach + 6) half widths of
    // the centreline (see ReachingSteps), the singles' rounding well inside the room left.
    auto fits = [&](const TLinePoint& Pt, const TLinePoint& Qt) {
        const long double ext = (CapReach() + 8) * R + 4096;
        const long double x = std::max(std::fabs((long double)Pt.x), std::fabs((long double)Qt.x)) + ext;
        const long double y = std::max(std::fabs((long double)Pt.y), std::fabs((long double)Qt.y)) + ext;
        const long double ix = sx * (std::fabs(matrix.m0) * x + std::fabs(matrix.m2) * y + std::fabs(matrix.m4));
        const long double iy = std::fabs(matrix.m1) * x + std::fabs(matrix.m3) * y + std::fabs(matrix.m5);
        return x < 0x1p31L && y < 0x1p31L && ix * (1 + 0x1p-8L) + 256 < 0x1p31L && iy * (1 + 0x1p-8L) + 256 < 0x1p31L;
    };
    // The steps from K, a step where no dash is open, over which the copies of the dashes walked since the probe
    // began are skipped; 0 where none are.
    auto CopiesToSkip = [&](int64_t K) -> int64_t {
        const int64_t m = MinorSteps(K, minor, major);
        if (probeFrom < 0 || probeMinor != m) {
            probeFrom = K;
            probeMinor = m;
            return 0;
        }
        if ((K - probeFrom) % (2 * period) != 0)
            return 0;
        // The last step of the stretch: the minor coordinate moves once K minor / major has risen by a half.
        int64_t last = K;
        if (minor == 0) {
            last = major;
        } else {
            for (int64_t bit = int64_t(1) << 40; bit > 0; bit >>= 1)
                if (last + bit <= major && MinorSteps(last + bit, minor, major) == m)
                    last += bit;
        }
        int64_t end = std::min(last + 1, major - 2 * period);
        // The next steps from two periods before K whose outline may reach the canvas's pixels or its top row's
        // fold, or hold a row's value cell nearest the canvas. Like the jumps, the skip keeps two periods and two
        // steps walked exactly on each side of them: a row of values that ReachingSteps leaves to the canvas's reach
        // takes its nearest cells beside the canvas from the dashes there.
        const int64_t guard = 2 * period + 2, near = std::max<int64_t>(0, K - guard);
        if (sideFrom < 0 || (sideLo <= sideHi && near > sideHi)) {
            const int64_t savedLo = lo, savedHi = hi, savedFrom = from;
            from = near;
            CountRows = false;
            reaching();
            CountRows = true;
            sideFrom = near;
            sideLo = lo;
            sideHi = hi;
            lo = savedLo;
            hi = savedHi;
            from = savedFrom;
        }
        if (sideLo <= sideHi)
            end = std::min(end, sideLo - guard);
        const int64_t pairs = (end - K) / (2 * period);
        if (pairs <= 0 || !fits(pointAt(probeFrom), pointAt(K + pairs * 2 * period)))
            return 0;
        return pairs * 2 * period;
    };
    for (int64_t k = 1; k <= major;) {
        if (blankPeriod > 0 && DashCounter == 0 && (major - k) / blankPeriod > 0) {
            k += (major - k) / blankPeriod * blankPeriod;
            continue;
        }
        if (gapless && DashCounter == 0 && SegmentPoints > 0 && InDash && gaplessPeriod > 0) {
            const int64_t periods = (major - k) / gaplessPeriod - 1;
            if (periods > 0) {
                k += periods * gaplessPeriod;
                lastStep = k - 1;
                probeFrom = -1;
                continue;
            }
        }
        if (DashCounter == 0 && period > 0 && k >= 2 * period) {
            // In the sub-pixel modes the steps beside the canvas count while the rows they may touch are not all
            // touched yet (see ReachingSteps): once the dashes walked have touched more, they may count no more.
            if (rows && (touched.First != touchedNow.First || touched.Last != touchedNow.Last ||
                         touched.None != touchedNow.None)) {
                touched = touchedNow;
                from = k;
                reaching();
            }
            const int64_t guard = 2 * period + 2;
            // Past the stretch of steps that may reach the canvas, the next one, if any.
            if (k >= hi + guard && !exhausted) {
                from = k;
                reaching();
                exhausted = lo > hi;
            }
            const int64_t limit = (k < lo ? std::min(lo, major) : k >= hi + guard ? major : k) - guard;
            // Not while the open dash runs on into the next character: it would grow across the jump into one long
            // dash turned from its copies by the segment's slope, whose sides the reach does not bound (a side
            // ending in the strip above the canvas folds onto its top row a long way off). The next boundary that
            // ends the dash comes within a period.
            const bool runsOn = InDash && NextCharacter() != ' ';
            const int64_t pairs = runsOn ? 0 : std::min((limit - k) / (2 * period), kMaxDashJump / (2 * period));
            if (pairs > 0) {
                k += pairs * 2 * period;
                if (InDash)
                    lastStep = k - 1;
                probeFrom = -1;
                continue;
            }
            if (copies && P.Count == 0 && !HasHeld && SegmentPoints > 0) {
                if (const int64_t skip = CopiesToSkip(k); skip > 0) {
                    k += skip;
                    continue;
                }
            }
        }
        // Steps that neither begin nor end a pattern character only move the counter and the last visited point.
        if (DashCounter != 0 && DashCounter + 1 != CharacterLength()) {
            int64_t run = major - k + 1;
            if (CharacterLength() > DashCounter + 1)
                run = std::min(run, CharacterLength() - 1 - DashCounter);
            DashCounter += run;
            k += run;
            if (InDash)
                lastStep = k - 1;
            continue;
        }
        // A step of a blank character places no point, whichever it is.
        const bool blank = DashCounter == 0 ? NextCharacter() == ' ' : !InDash;
        DashStep(blank ? A : pointAt(k));
        if (InDash)
            lastStep = -1;
        ++k;
    }
    if (lastStep >= 0)
        LastInDash = pointAt(lastStep);
    AddHeldPoint();
}

// A segment of some length on which the pattern's period maps below a pixel.
bool TKelvoVectorCanvasStroker::FineSegment(const TLinePoint& A, const TLinePoint& B) const {
    const int64_t major = std::max(std::llabs(int64_t(B.x) - A.x), std::llabs(int64_t(B.y) - A.y));
    if (major == 0)
        return false;
    const long double period = PeriodOnCanvas(A, B, major);
    return period >= 0 && period < 256;
}

// The polyline of Points undashed, its coverage weighted by the pattern's share, rounded up so that the line never
// inks less than its dashes would. The draft mode, without coverage, draws the line where the pattern inks at least
// half of it.
void TKelvoVectorCanvasStroker::StrokeAtShare(const TLinePoint* Points, size_t Count, long double Share) {
    const int32_t weight = C.RenderingMode == kvcrmDRAFT
                               ? (Share >= 0.5 ? 256 : 0)
                               : int32_t(std::clamp<long double>(std::ceil(Share * 256 - 1e-9L), 0, 256));
    P.Count = 0;
    if (weight <= 0)
        return;
    for (size_t i = 0; i < Count; ++i)
        C.AddLinePoint(Points[i].x, Points[i].y, Points[i].V);
    ++C.StrokedDashes;
    C.SetOutlineWeight(weight);
    // A negative width turns a dash's square or round caps inward, but a dash shorter than its half width then
    // reaches as far beyond its other end, so its dashes cover the line with its caps outward: the width's sign is
    // dropped for them.
    const int32_t width = C.LineWidth;
    const bool inward = width < 0 && (C.LineCapMode == kvclcmSQUARE || C.LineCapMode == kvclcmROUND);
    if (inward)
        SetWidth(width == INT32_MIN ? INT32_MAX : -width);
    StrokePolyline();
    if (inward)
        SetWidth(width);
    C.SetOutlineWeight(256);
    P.Count = 0;
}

// Points First..Last, a run of segments on which the pattern is finer than a pixel, between segments that are
// walked: the dash open where the run begins ends there, the run is drawn at its share, and the pattern's phase
// moves on by the steps the walk would have taken over it (each segment's major length and one), so that the walk
// goes on where it would have been. A dash under way there starts at the run's end when More segments follow.
void TKelvoVectorCanvasStroker::FineRun(const std::vector<TLinePoint>& Points, size_t First, size_t Last, bool More) {
    if (InDash && DashHasPoints) {
        AddDashPoint(Points[First]);
        DashCrossed = true;
        ButtLast = true;
        EmitDash();
        ButtLast = false;
    }
    DashButtStart = false;
    HasHeld = false;
    P.Count = 0;
    DashHasPoints = DashPending = false;
    long double share = 0;
    bool fine = false;
    if (PatternShare(Points.data() + First, Last - First + 1, share, fine)) {
        ButtFirst = First > 0;
        ButtLast = More;
        StrokeAtShare(Points.data() + First, Last - First + 1, share);
        ButtFirst = ButtLast = false;
    }
    const int64_t period = PatternPeriod();
    int64_t steps = 0;
    for (size_t i = First + 1; i <= Last; ++i)
        steps += std::max(std::llabs(int64_t(Points[i].x) - Points[i - 1].x),
                          std::llabs(int64_t(Points[i].y) - Points[i - 1].y)) +
                 1;
    if (period > 0)
        steps %= period;
    // As DashStep moves through the characters, without their points.
    while (steps > 0) {
        if (DashCounter == 0) {
            if (DashIndex > Pattern.size())
                DashIndex = 1;
            WasInDash = InDash;
            InDash = Pattern[DashIndex - 1] != ' ';
        }
        const int64_t take = std::min(steps, std::max<int64_t>(CharacterLength() - DashCounter, 1));
        DashCounter += take;
        steps -= take;
        if (DashCounter >= CharacterLength()) {
            DashCounter = 0;
            ++DashIndex;
        }
    }
    if (More && InDash && DashCounter != 0) {
        AddDashPoint(Points[Last]);
        DashPending = DashButtStart = true;
        LastInDash = Points[Last];
    }
}

// Whether no outline of the polyline can reach the canvas, its whole stroke then inking nothing. Every outline
// point lies within K half widths of the polyline: an offset is at most sqrt 2 half widths long (a segment's integer
// length falls short of its true one by up to that, for a step of (1, 1)), a square cap's corner sqrt 2 offsets
// away, a miter within its limit of 4 half widths and the miter's fallback sqrt 17 offsets away; arcs and inner joins
// stay within an offset. Singles move the joins' and arcs' points by up to 2^-22 of their coordinates. The matrix
// maps that disc into an ellipse whose extent on each axis is the disc's radius times that axis's row of the matrix,
// and the fill path's singles move the images by up to 2^-22 of their terms, truncated (doubles, far finer, suffice
// to bound them).
// What lies above or below the rows is not kept, nor what lies right of them, and a closed contour left of the
// canvas takes from each row as much cover as it gives. Beside the canvas that holds only below its top: rows are
// cut by truncating division, so the top row also takes in the pixel above it, and a line there meets the rows'
// boundaries beyond its own ends, even on the canvas. The sub-pixel modes resolve every row a contour touches, so
// there only strokes above or below the canvas ink nothing. The draft fill has rules of its own, the value lines of
// a contour anywhere may add value cells on the canvas, and a recording may be drawn under any matrix and keeps the
// rows it touched for the next time it is drawn: those stroke every polyline. So does the full dash walk.
bool TKelvoVectorCanvasStroker::PolylineOffCanvas(const TLinePoint* Points, size_t Count) const {
    const TKelvoVectorCanvasMatrix& m = C.Matrix;
    if (!C.RasterShortcuts || C.CurrentShape != C.DefaultShape.get() || C.HandleUDD || C.RenderingMode == kvcrmDRAFT ||
        Count == 0 || (!Pattern.empty() && !C.DashShortcuts) || !std::isfinite(m.m0 + m.m1 + m.m2 + m.m3 + m.m4 + m.m5))
        return false;
    const double m0 = m.m0, m2 = m.m2, m4 = m.m4, m1 = m.m1, m3 = m.m3, m5 = m.m5;
    double minX = INFINITY, maxX = -INFINITY, minY = INFINITY, maxY = -INFINITY, largest = 0;
    for (size_t i = 0; i < Count; ++i) {
        const double x = Points[i].x, y = Points[i].y;
        const double ix = x * m0 + y * m2 + m4, iy = x * m1 + y * m3 + m5;
        minX = std::min(minX, ix);
        maxX = std::max(maxX, ix);
        minY = std::min(minY, iy);
        maxY = std::max(maxY, iy);
        largest = std::max({largest, std::fabs(x), std::fabs(y)});
    }
    double k = C.LineCapMode == kvclcmSQUARE ? 2 : std::sqrt(2.0);
    if (C.LineJoinMode == kvcljmMITER)
        k = std::sqrt(34.0);
    else if (C.LineJoinMode == kvcljmMITERREVERT || C.LineJoinMode == kvcljmMITERROUND)
        k = 4;
    const double reach = k * double(R) + (largest + k * double(R)) * 0x1p-19 + 16;
    const double far = largest + reach; // the largest coordinate of an outline point
    const double spreadX =
        reach * std::sqrt(m0 * m0 + m2 * m2) + (far * (std::fabs(m0) + std::fabs(m2)) + std::fabs(m4)) * 0x1p-20 + 2;
    const double spreadY =
        reach * std::sqrt(m1 * m1 + m3 * m3) + (far * (std::fabs(m1) + std::fabs(m3)) + std::fabs(m5)) * 0x1p-20 + 2;
    // Whole cells beyond a side: columns and rows from -1 down (truncated), from the width and height up. The sides
    // count only in the one mode that neither triples x nor resolves the touched rows.
    const double right = 256.0 * double(C.RowWidth), bottom = 256.0 * double(C.Height);
    const bool sides = C.RenderingMode == kvcrmCOLORINTENSITY && minY - spreadY >= 0;
    return (sides && (maxX + spreadX <= -256 || minX - spreadX >= right)) || maxY + spreadY <= -256 ||
           minY - spreadY >= bottom;
}

void TKelvoVectorCanvasStroker::FlushLinePath() {
    if (PolylineOffCanvas(P.Items.data(), size_t(P.Count))) {
        P.Count = 0;
        return;
    }
    if (C.LinePattern.empty()) {
        StrokePolyline();
        return;
    }
    const std::vector<TLinePoint> copy(P.Items.begin(), P.Items.begin() + P.Count);
    P.Count = 0;
    long double share = 0;
    bool fine = false;
    if (C.DashShortcuts && PatternShare(copy.data(), copy.size(), share, fine) &&
        ((fine && C.RenderingMode != kvcrmDRAFT) || Swept())) {
        StrokeAtShare(copy.data(), copy.size(), share);
        return;
    }
    if (C.DashShortcuts && C.RenderingMode == kvcrmDRAFT && Stretch() >= 0) {
        // Each edge of a dash runs along a row no further than the dash's period on its segment, or the segment,
        // reaches across the columns, with its caps and joins: within 6 half widths of its centreline.
        const TKelvoVectorCanvasMatrix& m = C.Matrix;
        for (size_t i = 1; i < copy.size(); ++i) {
            const long double dx = (long double)copy[i].x - copy[i - 1].x, dy = (long double)copy[i].y - copy[i - 1].y;
            const long double major = std::max(std::fabs(dx), std::fabs(dy));
            if (major == 0)
                continue;
            int64_t dash = 0, gap = 0;
            PatternLengthsOn(copy[i - 1], copy[i], int64_t(major), dash, gap);
            const long double period = (long double)Pattern.size() * (long double)std::max(dash, gap);
            const long double across = std::fabs(dx * m.m0 + dy * m.m2);
            OwnDraftRun =
                std::max(OwnDraftRun, across * std::min<long double>(1, period / major) + 12 * R * Stretch() + 2048);
        }
    }
    // Segments on which the pattern is finer than a pixel are drawn at their share among coarser ones that are
    // walked, a run of them at a time, the pattern's phase carried across.
    const bool runs = C.DashShortcuts && C.RenderingMode != kvcrmDRAFT;
    for (size_t i = 1; i < copy.size();) {
        if (runs && FineSegment(copy[i - 1], copy[i])) {
            size_t last = i;
            while (last + 1 < copy.size() && FineSegment(copy[last], copy[last + 1]))
                ++last;
            FineRun(copy, i - 1, last, last + 1 < copy.size());
            i = last + 1;
            continue;
        }
        DashSegment(copy[i - 1], copy[i]);
        ++i;
    }
    if (InDash && DashPending) {
        // The path's end may fall a step after the dash's last boundary: no straight piece.
        AddDashPoint(LastInDash);
        DashCrossed = true;
        EmitDash();
    }
}

void TKelvoVectorCanvas::StrokeLinePoints() {
    TKelvoVectorCanvasStroker(*this).FlushLinePath();
}
