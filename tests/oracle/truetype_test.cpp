// The TrueType reader against FreeType on fonts nobody here made: font-wide tables, every glyph's outline
// (composites rebuilt from FreeType's own component records and component outlines), every code of the Unicode
// character maps, kerning and advance widths.
#include "canvas/KelvoVectorCanvas.h"
#include "tests/canvas/FontFiles.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_TRUETYPE_TABLES_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <vector>

namespace {

// One glyph outline held two ways: Contours keeps each contour's points apart for comparison,
// while Flat holds the same points in glyph order so that composite point matching can index
// across all contours.
struct TOutline {
    std::vector<TKelvoVectorCanvasTrueTypePoints> Contours;
    TKelvoVectorCanvasTrueTypePoints Flat;
};

// Owns a FreeType library and one face opened over the caller's bytes, which FreeType reads in
// place, so the vector must outlive this object. Every method loads into the face's single glyph
// slot, so each copies out what it needs before the next load.
class TFreeTypeFace {
public:
    TFreeTypeFace(const std::vector<uint8_t>& Data, long Index) {
        // Either failure throws, so a half-built object never reaches the destructor.
        if (FT_Init_FreeType(&library_) != 0 ||
            FT_New_Memory_Face(library_, Data.data(), FT_Long(Data.size()), Index, &face_) != 0)
            throw std::runtime_error("FreeType cannot open the font");
    }
    ~TFreeTypeFace() {
        if (face_)
            FT_Done_Face(face_);
        FT_Done_FreeType(library_);
    }
    FT_Face operator->() const { return face_; }
    FT_Face Get() const { return face_; }

    bool IsComposite(FT_UInt Glyph) const {
        // FT_LOAD_NO_RECURSE stops FreeType from assembling a composite, leaving the slot's format
        // as COMPOSITE; a glyph that fails to load counts as not composite.
        return FT_Load_Glyph(face_, Glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_RECURSE) == 0 &&
               face_->glyph->format == FT_GLYPH_FORMAT_COMPOSITE;
    }

    // FreeType moves an outline sideways so that its header's xMin lands on the 'hmtx' left side bearing; ShiftX
    // (xMin - lsb, read by the reader under test) undoes that to give the points as stored.
    TOutline SimpleOutline(FT_UInt Glyph, int32_t ShiftX) const {
        TOutline out;
        // Unscaled loading gives font units. For a composite, loading without NO_RECURSE yields
        // FreeType's fully assembled outline, which the outline test relies on.
        if (FT_Load_Glyph(face_, Glyph, FT_LOAD_NO_SCALE) != 0)
            throw std::runtime_error("FreeType cannot load glyph " + std::to_string(Glyph));
        const FT_Outline& o = face_->glyph->outline;
        int first = 0;
        for (int c = 0; c < o.n_contours; ++c) {
            out.Contours.emplace_back();
            // contours[c] is the index of contour c's last point, so each contour runs from one
            // past the previous end up to it inclusive.
            for (int p = first; p <= o.contours[c]; ++p) {
                // Bit 0 of a FreeType tag marks an on-curve point.
                const TKelvoVectorCanvasTrueTypePoint point{int32_t(o.points[p].x) + ShiftX, int32_t(o.points[p].y),
                                                            uint8_t(o.tags[p] & 1)};
                out.Contours.back().push_back(point);
                out.Flat.push_back(point);
            }
            first = o.contours[c] + 1;
        }
        return out;
    }

    struct TComponent {
        FT_Int Index;
        FT_UInt Flags;
        FT_Int Arg1, Arg2;
        FT_Matrix Matrix;
    };
    // Component records of a composite in file order; a glyph that fails to load gives an empty
    // list.
    std::vector<TComponent> Components(FT_UInt Glyph) const {
        std::vector<TComponent> out;
        if (FT_Load_Glyph(face_, Glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_RECURSE) != 0)
            return out;
        for (FT_UInt i = 0; i < face_->glyph->num_subglyphs; ++i) {
            TComponent c;
            FT_Get_SubGlyph_Info(face_->glyph, i, &c.Index, &c.Flags, &c.Arg1, &c.Arg2, &c.Matrix);
            out.push_back(c);
        }
        return out;
    }

private:
    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;
};

// Fixed-point 16.16 product rounded half away from zero: magnitudes are multiplied, 0x8000 is
// added, 16 bits are shifted off and the sign is restored. A = 3 and B = 0x8000 (one half) give
// (98304 + 32768) >> 16 = 2, and A = -3 gives -2.
int32_t MulFixedReference(int64_t A, int64_t B) {
    const int64_t p = (std::llabs(A) * std::llabs(B) + 0x8000) >> 16;
    return int32_t((A < 0) != (B < 0) ? -p : p);
}

// The composite rule of the reader, applied to FreeType's component records and outlines: components in order,
// 2x2 matrix as 16.16 products rounded half away from zero, offsets scaled by the column lengths only with
// SCALED_COMPONENT_OFFSET and without UNSCALED_COMPONENT_OFFSET, grid rounding as (v + 33) & ~63, point matching on
// the outline so far, and a composite component contributing its whole outline whatever its index.
int32_t StoredShift(const TKelvoVectorCanvasTrueTypeFont& Font, FT_UInt Glyph) {
    // How far FreeType's outline must move right to give the stored coordinates: an XMin of 120
    // with a left side bearing of 100 gives 20.
    return Font.Glyphs[Glyph].XMin - Font.Glyphs[Glyph].LeftSideBearing;
}

// Builds the expected composite from FreeType's component records, taking each simple component's
// shift from the reader's XMin and bearing. A component naming its own glyph is skipped, and past
// depth 8 every component is dropped, so self-reference and deep nesting cannot recurse forever.
TOutline Rebuild(const TFreeTypeFace& Face, const TKelvoVectorCanvasTrueTypeFont& Font, FT_UInt Glyph, int Depth = 0) {
    TOutline out;
    for (const TFreeTypeFace::TComponent& c : Face.Components(Glyph)) {
        if (FT_UInt(c.Index) == Glyph || Depth > 8)
            continue;
        TOutline part;
        if (!Face.IsComposite(FT_UInt(c.Index)))
            part = Face.SimpleOutline(FT_UInt(c.Index), StoredShift(Font, FT_UInt(c.Index)));
        else
            part = Rebuild(Face, Font, FT_UInt(c.Index), Depth + 1);
        // Any of the three scale forms means the 2x2 matrix applies; without one, the points keep
        // their coordinates.
        const bool scaled = c.Flags & (FT_SUBGLYPH_FLAG_SCALE | FT_SUBGLYPH_FLAG_XY_SCALE | FT_SUBGLYPH_FLAG_2X2);
        auto transform = [&](TKelvoVectorCanvasTrueTypePoint& p) {
            if (!scaled)
                return;
            const int32_t x = p.x, y = p.y;
            p.x = MulFixedReference(x, c.Matrix.xx) + MulFixedReference(y, c.Matrix.xy);
            p.y = MulFixedReference(x, c.Matrix.yx) + MulFixedReference(y, c.Matrix.yy);
        };
        // Both copies are transformed, because Contours feed the output and Flat feeds point
        // matching below, which must see transformed points.
        for (auto& contour : part.Contours)
            for (auto& p : contour)
                transform(p);
        for (auto& p : part.Flat)
            transform(p);
        int32_t dx = 0, dy = 0;
        if (c.Flags & FT_SUBGLYPH_FLAG_ARGS_ARE_XY_VALUES) {
            dx = c.Arg1;
            dy = c.Arg2;
        } else {
            // Point matching: Arg1 indexes a point already built, and Arg2 a point of this
            // component counted after them. With 10 points so far, Arg1 = 3 and Arg2 = 2 give q =
            // 12, the component's third point, and the offset moves it onto point 3. Out-of-range
            // indices leave the offset at zero.
            const size_t base = out.Flat.size();
            const long p = c.Arg1, q = long(base) + c.Arg2;
            if (p >= 0 && q >= 0 && size_t(p) < base && size_t(q) < base + part.Flat.size()) {
                dx = out.Flat[size_t(p)].x - part.Flat[size_t(q) - base].x;
                dy = out.Flat[size_t(p)].y - part.Flat[size_t(q) - base].y;
            }
        }
        // The offset is scaled only when a scale flag is set and, of the bits masked by 0x1800,
        // only 0x0800 is on. dx is multiplied by sqrt(xx² + xy²) and dy by sqrt(yx² + yy²), so xx
        // = 0.5 with xy = 0 turns dx = 100 into 50.
        if ((dx || dy) && scaled && (c.Flags & 0x1800) == 0x0800) {
            const double xx = c.Matrix.xx / 65536.0, yx = c.Matrix.yx / 65536.0;
            const double xy = c.Matrix.xy / 65536.0, yy = c.Matrix.yy / 65536.0;
            dx = int32_t(std::nearbyint(std::sqrt(xx * xx + xy * xy) * dx));
            dy = int32_t(std::nearbyint(std::sqrt(yx * yx + yy * yy) * dy));
        }
        // (v + 33) & ~63 gives a multiple of 64: 30 goes to 0, 31 to 64 and -40 to -64, so one
        // rounding moves an offset by at most 33 units.
        if (c.Flags & FT_SUBGLYPH_FLAG_ROUND_XY_TO_GRID) {
            dx = (dx + 33) & ~63;
            dy = (dy + 33) & ~63;
        }
        // The component is appended after everything built so far, so later components can match
        // against its points.
        for (auto& contour : part.Contours) {
            for (auto& p : contour) {
                p.x += dx;
                p.y += dy;
            }
            out.Contours.push_back(contour);
        }
        for (auto p : part.Flat) {
            p.x += dx;
            p.y += dy;
            out.Flat.push_back(p);
        }
    }
    return out;
}

// Whether a composite or any composite inside it rounds an offset to the grid, which FreeType does only when hinting.
bool RoundsToGrid(const TFreeTypeFace& Face, FT_UInt Glyph, int Depth = 0) {
    // Recurses into composite components, never into the glyph itself and no deeper than 8, and
    // answers true at the first rounding flag found.
    for (const TFreeTypeFace::TComponent& c : Face.Components(Glyph))
        if ((c.Flags & FT_SUBGLYPH_FLAG_ROUND_XY_TO_GRID) ||
            (Depth < 8 && FT_UInt(c.Index) != Glyph && Face.IsComposite(FT_UInt(c.Index)) &&
             RoundsToGrid(Face, FT_UInt(c.Index), Depth + 1)))
            return true;
    return false;
}

// The same contours and points as Want, each contour moved as a whole by at most Slack units on each axis: what
// separates the reader's grid rounding of component offsets from FreeType's unhinted assembly, which keeps them.
bool SameUpToMoves(const TKelvoVectorCanvasTrueTypeGlyph& Ours, const TOutline& Want, int32_t Slack, std::string& Why) {
    // Each contour's move is read from its first point; every other point must share exactly that
    // move and its on-curve flag. An empty expected contour fails, since it has no first point to
    // measure.
    if (Ours.Contours.size() != Want.Contours.size()) {
        Why = "contour count " + std::to_string(Ours.Contours.size()) + " vs " + std::to_string(Want.Contours.size());
        return false;
    }
    for (size_t c = 0; c < Want.Contours.size(); ++c) {
        const TKelvoVectorCanvasTrueTypePoint* a = Ours.ContourPoints(c);
        const auto& b = Want.Contours[c];
        if (Ours.Contours[c].Count != b.size() || b.empty()) {
            Why = "contour " + std::to_string(c) + " point count";
            return false;
        }
        const int32_t dx = a[0].x - b[0].x, dy = a[0].y - b[0].y;
        if (std::abs(dx) > Slack || std::abs(dy) > Slack) {
            Why = "contour " + std::to_string(c) + " moved by (" + std::to_string(dx) + ", " + std::to_string(dy) + ")";
            return false;
        }
        for (size_t p = 0; p < b.size(); ++p)
            if (a[p].x - b[p].x != dx || a[p].y - b[p].y != dy || a[p].OnCurve != b[p].OnCurve) {
                Why = "contour " + std::to_string(c) + " point " + std::to_string(p) + " out of shape";
                return false;
            }
    }
    return true;
}

// Exact comparison of contour counts, point coordinates and on-curve flags; the final flat count
// also catches points in the reader's point list that no contour covers.
bool SameOutline(const TKelvoVectorCanvasTrueTypeGlyph& Ours, const TOutline& Want, std::string& Why) {
    if (Ours.Contours.size() != Want.Contours.size()) {
        Why = "contour count " + std::to_string(Ours.Contours.size()) + " vs " + std::to_string(Want.Contours.size());
        return false;
    }
    for (size_t c = 0; c < Want.Contours.size(); ++c) {
        const TKelvoVectorCanvasTrueTypePoint* a = Ours.ContourPoints(c);
        const auto& b = Want.Contours[c];
        if (Ours.Contours[c].Count != b.size()) {
            Why = "contour " + std::to_string(c) + " point count";
            return false;
        }
        for (size_t p = 0; p < b.size(); ++p)
            if (a[p].x != b[p].x || a[p].y != b[p].y || a[p].OnCurve != b[p].OnCurve) {
                Why = "contour " + std::to_string(c) + " point " + std::to_string(p) + ": (" + std::to_string(a[p].x) +
                      ", " + std::to_string(a[p].y) + ") vs (" + std::to_string(b[p].x) + ", " +
                      std::to_string(b[p].y) + ")";
                return false;
            }
    }
    if (Ours.Points.size() != Want.Flat.size()) {
        Why = "flat point count";
        return false;
    }
    return true;
}

// One face of a font file; Index picks the face within a collection.
struct TFontCase {
    const font_files::TFontFile* File;
    long Index;
};

class TrueTypeOracle : public ::testing::TestWithParam<TFontCase> {
protected:
    // data_ stays a member for the fixture's lifetime because FreeType reads the face from its
    // buffer, and the character-map test builds more readers from it. Every test of the suite
    // starts from a reader that loaded without error.
    void SetUp() override {
        data_ = font_files::Read(*GetParam().File);
        face_ = std::make_unique<TFreeTypeFace>(data_, GetParam().Index);
        ours_ = std::make_unique<TKelvoVectorCanvasTrueTypeFont>(data_.data(), int32_t(data_.size()), 3, 1, 0x409,
                                                                 uint32_t(GetParam().Index));
        ASSERT_EQ(ours_->ErrorCode, 0);
    }
    std::vector<uint8_t> data_;
    std::unique_ptr<TFreeTypeFace> face_;
    std::unique_ptr<TKelvoVectorCanvasTrueTypeFont> ours_;
};

TEST_P(TrueTypeOracle, FontTablesMatch) {
    const TKelvoVectorCanvasTrueTypeFont& f = *ours_;
    EXPECT_EQ(f.GetGlyphCount(), (*face_)->num_glyphs);
    auto* head = static_cast<TT_Header*>(FT_Get_Sfnt_Table(face_->Get(), FT_SFNT_HEAD));
    auto* hhea = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(face_->Get(), FT_SFNT_HHEA));
    auto* vhea = static_cast<TT_VertHeader*>(FT_Get_Sfnt_Table(face_->Get(), FT_SFNT_VHEA));
    auto* maxp = static_cast<TT_MaxProfile*>(FT_Get_Sfnt_Table(face_->Get(), FT_SFNT_MAXP));
    // The vertical header may be absent; it is read below only when the face reports vertical
    // metrics.
    ASSERT_TRUE(head && hhea && maxp);
    EXPECT_EQ(f.UnitsPerEm, head->Units_Per_EM);
    EXPECT_EQ(f.XMin, head->xMin);
    EXPECT_EQ(f.YMin, head->yMin);
    EXPECT_EQ(f.XMax, head->xMax);
    EXPECT_EQ(f.YMax, head->yMax);
    EXPECT_EQ(f.IndexToLocFormat, head->Index_To_Loc_Format);
    EXPECT_EQ(f.GetGlyphCount(), maxp->numGlyphs);
    EXPECT_EQ(f.AdvanceWidthMax, hhea->advance_Width_Max);
    EXPECT_EQ(f.NumOfLongHorMetrics, hhea->number_Of_HMetrics);
    // A font with vertical metrics reports the vertical ascender, descender and line gap.
    const bool vertical = (*face_)->face_flags & FT_FACE_FLAG_VERTICAL;
    EXPECT_EQ(f.Ascender, vertical ? vhea->Ascender : hhea->Ascender);
    EXPECT_EQ(f.Descender, vertical ? vhea->Descender : hhea->Descender);
    EXPECT_EQ(f.LineGap, vertical ? vhea->Line_Gap : hhea->Line_Gap);
    if (vertical) {
        EXPECT_EQ(f.AdvanceHeightMax, vhea->advance_Height_Max);
        EXPECT_EQ(f.NumOfLongVerMetrics, vhea->number_Of_VMetrics);
    }
}

TEST_P(TrueTypeOracle, EveryGlyphOutlineAndAdvanceMatch) {
    size_t simple = 0, composite = 0, assembled = 0;
    // Each glyph is compared exactly against a FreeType-derived outline: simple glyphs as stored,
    // composites rebuilt by the reader's rule.
    for (FT_UInt g = 0; g < FT_UInt((*face_)->num_glyphs); ++g) {
        const bool isComposite = face_->IsComposite(g);
        const TOutline want =
            isComposite ? Rebuild(*face_, *ours_, g) : face_->SimpleOutline(g, StoredShift(*ours_, g));
        std::string why;
        ASSERT_TRUE(SameOutline(ours_->Outline(uint16_t(g)), want, why)) << "glyph " << g << ": " << why;
        (isComposite ? composite : simple)++;
        // FreeType's own assembly, nested components included: the same outline, but for the offsets that the
        // reader rounds to the grid (two levels of rounding at most in these fonts).
        if (isComposite) {
            const bool rounded = RoundsToGrid(*face_, g);
            // Loaded without NO_RECURSE, FreeType returns the composite fully assembled. Each grid
            // rounding moves an offset by at most 33 units, so two levels allow 66; without
            // rounding the outline must match exactly, and those composites are counted.
            EXPECT_TRUE(SameUpToMoves(ours_->Outline(uint16_t(g)), face_->SimpleOutline(g, StoredShift(*ours_, g)),
                                      rounded ? 66 : 0, why))
                << "glyph " << g << " as FreeType assembles it: " << why;
            assembled += !rounded;
        }

        // Advances are compared in unscaled font units.
        FT_Fixed advance = 0;
        ASSERT_EQ(FT_Get_Advance(face_->Get(), g, FT_LOAD_NO_SCALE, &advance), 0);
        ASSERT_EQ(ours_->Glyphs[g].AdvanceWidth, advance) << "glyph " << g;
    }
    // These counts go into the test's recorded properties, so the report shows how many glyphs of
    // each kind were checked.
    RecordProperty("simple", int(simple));
    RecordProperty("composite", int(composite));
    RecordProperty("composite_without_rounding", int(assembled));
    EXPECT_GT(simple, 0u);
}

TEST_P(TrueTypeOracle, EveryCodeOfTheUnicodeMapsMatches) {
    // Platform 3 maps: encoding 1 is checked over codes 0 to 0xFFFF, and encoding 10 up to
    // 0x10FFFF, one code at a time.
    for (const auto& [encoding, lastCode] : {std::pair<FT_UShort, uint32_t>{1, 0xFFFF}, {10, 0x10FFFF}}) {
        FT_CharMap chosen = nullptr;
        // If the face holds several matching maps, the last one wins.
        for (int i = 0; i < (*face_)->num_charmaps; ++i)
            if ((*face_)->charmaps[i]->platform_id == 3 && (*face_)->charmaps[i]->encoding_id == encoding)
                chosen = (*face_)->charmaps[i];
        TKelvoVectorCanvasTrueTypeFont ours(data_.data(), int32_t(data_.size()), 3, encoding, 0x409,
                                            uint32_t(GetParam().Index));
        // Where FreeType finds no such map, the reader must fail with error code 4 rather than
        // load.
        if (!chosen) {
            EXPECT_EQ(ours.ErrorCode, 4) << "encoding " << encoding;
            continue;
        }
        ASSERT_EQ(ours.ErrorCode, 0);
        ASSERT_EQ(FT_Set_Charmap(face_->Get(), chosen), 0);
        for (uint32_t code = 0; code <= lastCode; ++code)
            ASSERT_EQ(ours.GetGlyphIndex(code), FT_Get_Char_Index(face_->Get(), code))
                << "encoding " << encoding << " code " << code;
    }
}

TEST_P(TrueTypeOracle, KerningMatchesForPairsAndNonPairs) {
    // FreeType's unscaled horizontal kerning for a pair; its call must succeed.
    auto freeType = [&](uint16_t l, uint16_t r) {
        FT_Vector v{};
        EXPECT_EQ(FT_Get_Kerning(face_->Get(), l, r, FT_KERNING_UNSCALED, &v), 0);
        return v.x;
    };
    const uint32_t glyphs = ours_->GetGlyphCount();
    size_t nonZero = 0;
    // Every pair stored in the reader's kerning tables, with the nonzero values counted for the
    // check at the end.
    for (const auto& table : ours_->KerningTables)
        for (const auto& pair : table.Pairs) {
            ASSERT_EQ(ours_->GetKerning(pair.Left, pair.Right, true), freeType(pair.Left, pair.Right))
                << pair.Left << "," << pair.Right;
            nonZero += ours_->GetKerning(pair.Left, pair.Right, true) != 0;
        }
    // Every pair among the first glyphs (keys below the first pair among them) and random pairs over the font.
    for (uint32_t l = 0; l < std::min<uint32_t>(glyphs, 160); ++l)
        for (uint32_t r = 0; r < std::min<uint32_t>(glyphs, 160); ++r)
            ASSERT_EQ(ours_->GetKerning(uint16_t(l), uint16_t(r), true), freeType(uint16_t(l), uint16_t(r)))
                << l << "," << r;
    // A fixed seed gives the same 100000 random pairs on every run, so a failure repeats.
    std::mt19937 rng(16);
    for (int i = 0; i < 100000; ++i) {
        const uint16_t l = uint16_t(rng() % glyphs), r = uint16_t(rng() % glyphs);
        ASSERT_EQ(ours_->GetKerning(l, r, true), freeType(l, r)) << l << "," << r;
    }
    // The reader finds some nonzero kerning exactly when FreeType says the face has kerning.
    EXPECT_EQ(nonZero > 0, FT_HAS_KERNING(face_->Get()) != 0);
}

// Every test of the suite runs on each font; the collection appears twice, once per face.
INSTANTIATE_TEST_SUITE_P(Fonts, TrueTypeOracle,
                         ::testing::Values(TFontCase{&font_files::kVera, 0}, TFontCase{&font_files::kVeraBold, 0},
                                           TFontCase{&font_files::kDejaVuSans, 0},
                                           TFontCase{&font_files::kWqyMicroHei, 0},
                                           TFontCase{&font_files::kWqyMicroHei, 1}),
                         [](const ::testing::TestParamInfo<TFontCase>& info) {
                             // Test names may hold only letters, digits and underscores, so every
                             // other character of the file name becomes '_', and the face index is
                             // appended to keep the two collection faces apart.
                             std::string name = info.param.File->Name;
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name + "_" + std::to_string(info.param.Index);
                         });

TEST(TrueTypeOracleCollection, IndexPastTheCollectionIsCodeOne) {
    const std::vector<uint8_t> data = font_files::Read(font_files::kWqyMicroHei);
    FT_Library library;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    FT_Face face;
    // A face index of -1 asks FreeType only how many faces the file holds.
    ASSERT_EQ(FT_New_Memory_Face(library, data.data(), FT_Long(data.size()), -1, &face), 0);
    const long faces = face->num_faces;
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    EXPECT_EQ(faces, 2);
    // With two faces, index 2 is one past the last and must give error code 1.
    TKelvoVectorCanvasTrueTypeFont past(data.data(), int32_t(data.size()), 3, 1, 0x409, uint32_t(faces));
    EXPECT_EQ(past.ErrorCode, 1);
}

// Every format of the crafted character-map fixture, code by code; FreeType validates each subtable first.
TEST(TrueTypeOracleFixtures, EveryCharacterMapFormatMatches) {
    // A crafted font with a subtable for each character-map format.
    std::ifstream in(std::string(PLIMBO_SOURCE_DIR "/tests/canvas/fixtures/cmap-formats.ttf"), std::ios::binary);
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    TFreeTypeFace face(data, 0);
    std::vector<int> formats;
    for (int i = 0; i < face->num_charmaps; ++i) {
        const FT_CharMap map = face->charmaps[i];
        // Each reader is built from the map's own platform and encoding IDs, so it reads the same
        // subtable FreeType is set to.
        TKelvoVectorCanvasTrueTypeFont ours(data.data(), int32_t(data.size()), map->platform_id, map->encoding_id,
                                            0x409);
        if (FT_Get_CMap_Format(map) == 14) { // variation sequences, no characters
            // The reader refuses a format 14 map with error code 5.
            EXPECT_EQ(ours.ErrorCode, 5);
            continue;
        }
        ASSERT_EQ(ours.ErrorCode, 0);
        ASSERT_EQ(int(ours.CharacterMapFormat), FT_Get_CMap_Format(map));
        formats.push_back(ours.CharacterMapFormat);
        ASSERT_EQ(FT_Set_Charmap(face.Get(), map), 0);
        for (uint32_t code = 0; code <= 0x10FFFF; ++code)
            ASSERT_EQ(ours.GetGlyphIndex(code), FT_Get_Char_Index(face.Get(), code))
                << "format " << ours.CharacterMapFormat << " code " << code;
    }
    std::sort(formats.begin(), formats.end());
    // The fixture must have exercised exactly these eight formats, each once.
    EXPECT_EQ(formats, (std::vector<int>{0, 2, 4, 6, 8, 10, 12, 13}));
}

// Adieresis: the dieresis component is placed at its offset rounded to the grid the reader's way.
TEST(TrueTypeOracleVera, AdieresisCarriesItsDieresisAtTheRoundedOffset) {
    const std::vector<uint8_t> data = font_files::Read(font_files::kVera);
    TKelvoVectorCanvasTrueTypeFont vera(data.data(), int32_t(data.size()), 3, 1, 0x409);
    ASSERT_EQ(vera.ErrorCode, 0);
    TFreeTypeFace face(data, 0);
    // 0xC4 is the Unicode code point of A with dieresis.
    const FT_UInt adieresis = FT_Get_Char_Index(face.Get(), 0xC4);
    const auto components = face.Components(adieresis);
    // The test takes component 0 as the base letter and component 1 as the dieresis.
    ASSERT_EQ(components.size(), 2u);
    const TOutline dieresis = face.SimpleOutline(FT_UInt(components[1].Index), 0);
    const TOutline a = face.SimpleOutline(FT_UInt(components[0].Index), 0);
    const TKelvoVectorCanvasTrueTypeGlyph& g = vera.Glyphs[adieresis];
    ASSERT_EQ(g.Points.size(), a.Flat.size() + dieresis.Flat.size());
    // Components are appended in order, so the dieresis starts right after the base letter's
    // points. Both expected offsets, 192 and 384, are multiples of 64, as grid rounding yields.
    const TKelvoVectorCanvasTrueTypePoint& first = g.Points[a.Flat.size()];
    EXPECT_EQ(first.x - dieresis.Flat[0].x, 192);
    EXPECT_EQ(first.y - dieresis.Flat[0].y, 384);
}

} // namespace
