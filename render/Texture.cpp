/*
 * Manages textures on the CPU and in OpenGL and builds the alpha-mask quadtrees used for
 * collision. A TTexture owns a std::malloc pixel buffer; Upload turns it into a GL texture while
 * Dirty. Draw uploads lazily, binds through the shared BoundTextureName cache and sets the
 * shader's colour, position and texture-range uniforms for the shared quad. With BuildCollision,
 * the constructor derives a per-pixel mask from the format, plus a mirrored copy, and builds a
 * tree for each through TTreeBuilder, which settles uniform regions with a summed-area table and
 * merges solid quadrants.
 */
#include <cstdlib>
#include <cstring>
#include <limits>

#include "render/GLBinding.h"
#include "render/RenderBase.h"

int32_t BoundTextureName = -1;

namespace {

struct TFormatInfo {
    int32_t BytesPerPixel;
    GLenum Format; // also the internal format
    GLenum Type;
};

// Indexed by TTextureFormat value, so its order must follow the enumeration.
const TFormatInfo FormatTable[8] = {
    {4, GL_RGBA, GL_UNSIGNED_BYTE},          {2, GL_RGBA, GL_UNSIGNED_SHORT_5_5_5_1},
    {2, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4}, {3, GL_RGB, GL_UNSIGNED_BYTE},
    {2, GL_RGB, GL_UNSIGNED_SHORT_5_6_5},    {1, GL_ALPHA, GL_UNSIGNED_BYTE},
    {1, GL_LUMINANCE, GL_UNSIGNED_BYTE},     {2, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE},
};

bool KnownFormat(TTextureFormat Format) {
    return Format >= tfRGBA8888 && Format <= tfLuminanceAlpha88;
}

// Whether a pixel counts as set in the alpha mask.
bool PixelIsSolid(TTextureFormat Format, const uint8_t* Pixel) {
    switch (Format) {
    case tfRGBA8888:
        return Pixel[3] != 0;
    case tfRGBA5551:
        // The 16-bit formats are judged by their first byte, the low byte when stored
        // little-endian, which holds the alpha bits: bit 0 for 5551, bits 0-3 for 4444.
        return (Pixel[0] & 1) != 0;
    case tfRGBA4444:
        return (Pixel[0] & 0x0F) != 0;
    case tfRGB888:
    case tfRGB565:
        return true;
    case tfAlpha8:
    case tfLuminance8:
        return Pixel[0] != 0;
    case tfLuminanceAlpha88:
        return Pixel[1] != 0;
    }
    return false;
}

bool AnySet(const TMap& Mask, int32_t MaskWidth, int32_t X0, int32_t Y0, int32_t X1, int32_t Y1) {
    for (int32_t Y = Y0; Y < Y1; Y++) {
        const uint8_t* Row = Mask.data() + static_cast<size_t>(Y) * static_cast<size_t>(MaskWidth);
        for (int32_t X = X0; X < X1; X++) {
            if (Row[X] != 0) {
                return true;
            }
        }
    }
    return false;
}

PCollisionTreeNode NewNode(int32_t X0, int32_t Y0, int32_t X1, int32_t Y1) {
    PCollisionTreeNode Node = new TCollisionTreeNode;
    Node->X0 = X0;
    Node->Y0 = Y0;
    Node->X1 = X1;
    Node->Y1 = Y1;
    Node->Width = X1 - X0;
    Node->Height = Y1 - Y0;
    return Node;
}

bool IsSolid(PCollisionTreeNode Node) {
    return Node && Node->Solid;
}

bool HasChildren(PCollisionTreeNode Node) {
    return Node->Children[0] || Node->Children[1] || Node->Children[2] || Node->Children[3];
}

} // namespace

int32_t TextureFormatBytesPerPixel(TTextureFormat Format) {
    return KnownFormat(Format) ? FormatTable[Format].BytesPerPixel : 0;
}

bool TexturePixelBytes(int32_t Width, int32_t Height, int32_t BytesPerPixel, size_t& Bytes) {
    Bytes = 0;
    if (Width < 0 || Height < 0 || BytesPerPixel < 0) {
        return false;
    }
    size_t Result = 0;
    // The GCC/Clang builtins report wrapping: 65536 x 65536 x 4 fails where size_t is 32 bits.
    if (__builtin_mul_overflow(static_cast<size_t>(Width), static_cast<size_t>(Height), &Result) ||
        __builtin_mul_overflow(Result, static_cast<size_t>(BytesPerPixel), &Result)) {
        return false;
    }
    Bytes = Result;
    return true;
}

namespace {

// Builds a tree over a mask. With the summed-area table of the root rectangle, a quadrant that is all
// clear or all set is settled at once: subdividing it would give the same node (dropped children or a
// solid merge) after visiting every pixel.
class TTreeBuilder {
public:
    TTreeBuilder(const TMap& Mask, int32_t MaskWidth, int32_t X0, int32_t Y0, int32_t X1, int32_t Y1)
        : Mask(Mask), MaskWidth(MaskWidth), OriginX(X0), OriginY(Y0) {
        // Sums is built only for a rectangle lying inside the mask; otherwise Fill scans pixels
        // through AnySet.
        bool Inside = MaskWidth >= 0 && X0 >= 0 && Y0 >= 0 && X0 <= X1 && Y0 <= Y1 && X1 <= MaskWidth;
        if (Inside && MaskWidth > 0 &&
            static_cast<uint64_t>(Y1) * static_cast<uint64_t>(MaskWidth) > static_cast<uint64_t>(Mask.size())) {
            Inside = false;
        }
        if (!Inside) {
            return;
        }
        // Sums is a (width + 1) x (height + 1) summed-area table with a zero first row and column.
        // Its entry at (x, y), relative to the origin, counts the set pixels in the columns before
        // x and the rows before y.
        Stride = static_cast<size_t>(X1 - X0) + 1;
        Sums.assign(Stride * (static_cast<size_t>(Y1 - Y0) + 1), 0);
        for (int32_t Y = Y0; Y < Y1; Y++) {
            const uint8_t* Row = Mask.data() + static_cast<size_t>(Y) * static_cast<size_t>(MaskWidth);
            uint64_t* Above = &Sums[static_cast<size_t>(Y - Y0) * Stride];
            uint64_t* Here = Above + Stride;
            uint64_t RowCount = 0;
            for (int32_t X = X0; X < X1; X++) {
                RowCount += Row[X] != 0 ? 1 : 0;
                Here[X - X0 + 1] = Above[X - X0 + 1] + RowCount;
            }
        }
    }

    PCollisionTreeNode Build(int32_t X0, int32_t Y0, int32_t X1, int32_t Y1, int32_t Depth) {
        PCollisionTreeNode Node = NewNode(X0, Y0, X1, Y1);
        // A throw from deeper recursion frees this node's partial subtree before passing on, so
        // nothing built so far leaks.
        try {
            Fill(Node, Depth);
        } catch (...) {
            FreeCollisionTree(Node);
            throw;
        }
        return Node;
    }

private:
    uint64_t SetPixels(int32_t X0, int32_t Y0, int32_t X1, int32_t Y1) const {
        auto At = [&](int32_t X, int32_t Y) {
            return Sums[static_cast<size_t>(Y - OriginY) * Stride + static_cast<size_t>(X - OriginX)];
        };
        // Inclusion-exclusion over four corners: a fully set 2 x 2 rectangle at the origin gives 4
        // - 0 - 0 + 0 = 4.
        return At(X1, Y1) - At(X0, Y1) - At(X1, Y0) + At(X0, Y0);
    }

    void Fill(PCollisionTreeNode Node, int32_t Depth) {
        const int32_t X0 = Node->X0, Y0 = Node->Y0, X1 = Node->X1, Y1 = Node->Y1;
        // Coordinates are image positions (at most 2^31 - 1), so the sums fit in 64 bits.
        int64_t DX = static_cast<int64_t>(X1) - X0;
        int64_t DY = static_cast<int64_t>(Y1) - Y0;
        // Splits only while depth remains and both sides exceed one pixel; a leaf that cannot
        // split is solid when any pixel in it is set.
        bool Split = Depth > 0 && (DX > 1 || DX < -1) && (DY > 1 || DY < -1);
        if (!Sums.empty()) {
            uint64_t Set = SetPixels(X0, Y0, X1, Y1);
            if (!Split || Set == 0 || Set == static_cast<uint64_t>(DX) * static_cast<uint64_t>(DY)) {
                Node->Solid = Set != 0;
                return;
            }
        } else if (!Split) {
            Node->Solid = AnySet(Mask, MaskWidth, X0, Y0, X1, Y1);
            return;
        }
        // The larger half goes to the upper left.
        int32_t CX = static_cast<int32_t>((static_cast<int64_t>(X0) + X1 + 1) / 2);
        int32_t CY = static_cast<int32_t>((static_cast<int64_t>(Y0) + Y1 + 1) / 2);
        PCollisionTreeNode* C = Node->Children;
        C[0] = Build(X0, Y0, CX, CY, Depth - 1);
        C[1] = Build(CX, Y0, X1, CY, Depth - 1);
        C[2] = Build(X0, CY, CX, Y1, Depth - 1);
        C[3] = Build(CX, CY, X1, Y1, Depth - 1);
        // Four solid children collapse into one solid leaf; FreeCollisionTree nulls each slot.
        if (C[0]->Solid && C[1]->Solid && C[2]->Solid && C[3]->Solid) {
            for (PCollisionTreeNode& Child : Node->Children) {
                FreeCollisionTree(Child);
            }
            Node->Solid = true;
            return;
        }
        bool Merged[4] = {false, false, false, false};
        // Each pair: the child that grows, the child that is absorbed, whether it grows sideways.
        const struct {
            int Keep, Drop;
            bool Horizontal;
        } Merges[4] = {{0, 1, true}, {2, 3, true}, {0, 2, false}, {1, 3, false}};
        // Each child merges at most once, the top and bottom pairs first, then the columns; a kept
        // child's bounds and size stretch over the one it absorbs. With 0, 1 and 2 solid and 3
        // clear, 0 absorbs 1 into the top strip, 2 finds 3 clear, the left pair is skipped because
        // 0 has merged, and 1 is null.
        for (const auto& M : Merges) {
            if (IsSolid(C[M.Keep]) && IsSolid(C[M.Drop]) && !Merged[M.Keep] && !Merged[M.Drop]) {
                if (M.Horizontal) {
                    C[M.Keep]->X1 = C[M.Drop]->X1;
                    C[M.Keep]->Width = C[M.Keep]->X1 - C[M.Keep]->X0;
                } else {
                    C[M.Keep]->Y1 = C[M.Drop]->Y1;
                    C[M.Keep]->Height = C[M.Keep]->Y1 - C[M.Keep]->Y0;
                }
                FreeCollisionTree(C[M.Drop]);
                Merged[M.Keep] = true;
                Merged[M.Drop] = true;
            }
        }
        // Clear childless children are dropped, so empty branches vanish bottom up; the root
        // itself always stays, even when clear.
        for (PCollisionTreeNode& Child : Node->Children) {
            if (Child && !Child->Solid && !HasChildren(Child)) {
                FreeCollisionTree(Child);
            }
        }
    }

    const TMap& Mask;
    const int32_t MaskWidth;
    const int32_t OriginX, OriginY;
    size_t Stride = 0;
    std::vector<uint64_t> Sums; // empty when the rectangle does not lie inside the mask
};

} // namespace

PCollisionTreeNode BuildCollisionTree(const TMap& Mask, int32_t MaskWidth, int32_t X0, int32_t Y0, int32_t X1,
                                      int32_t Y1, int32_t Depth) {
    return TTreeBuilder(Mask, MaskWidth, X0, Y0, X1, Y1).Build(X0, Y0, X1, Y1, Depth);
}

void ComputeCollisionTreeSizes(PCollisionTreeNode Node) {
    if (!Node) {
        return;
    }
    Node->Width = Node->X1 - Node->X0;
    Node->Height = Node->Y1 - Node->Y0;
    for (PCollisionTreeNode Child : Node->Children) {
        ComputeCollisionTreeSizes(Child);
    }
}

// Post-order delete that nulls the caller's pointer, which lets Fill test child slots for null
// afterwards.
void FreeCollisionTree(PCollisionTreeNode& Node) {
    if (!Node) {
        return;
    }
    for (PCollisionTreeNode& Child : Node->Children) {
        FreeCollisionTree(Child);
    }
    delete Node;
    Node = nullptr;
}

TTexture::TTexture(uint8_t* NewPixels, int32_t NewWidth, int32_t NewHeight, TTextureFormat NewFormat, bool NewLinear,
                   bool NewRepeatWrap, bool BuildCollision) {
    size_t Bytes = 0;
    // Checked before anything is stored. The texture owns NewPixels even on failure, so they are
    // freed before RaiseError throws.
    if (!KnownFormat(NewFormat) ||
        !TexturePixelBytes(NewWidth, NewHeight, FormatTable[NewFormat].BytesPerPixel, Bytes)) {
        std::free(NewPixels);
        RaiseError("Texture size or format out of range");
    }
    Width = NewWidth;
    Height = NewHeight;
    Format = NewFormat;
    BytesPerPixel = FormatTable[Format].BytesPerPixel;
    Linear = NewLinear;
    RepeatWrap = NewRepeatWrap;
    Dirty = true;
    TextureName = 0;
    BoundTextureName = -1;
    if (NewPixels) {
        Pixels = NewPixels;
    } else {
        // A blank texture is transparent rather than whatever the heap held.
        Pixels = static_cast<uint8_t*>(std::calloc(Bytes > 0 ? Bytes : 1, 1));
        if (!Pixels) {
            throw std::bad_alloc();
        }
    }
    if (!BuildCollision) {
        return;
    }
    // A throwing constructor runs no destructor, so the trees and pixels are released here before
    // the exception propagates.
    try {
        BuildCollisionMaps();
    } catch (...) {
        FreeCollisionTree(CollisionMaps[0].Root);
        FreeCollisionTree(CollisionMaps[1].Root);
        std::free(Pixels);
        Pixels = nullptr;
        throw;
    }
}

void TTexture::BuildCollisionMaps() {
    size_t Count = static_cast<size_t>(Width) * static_cast<size_t>(Height);
    TMap Mask(Count);
    TMap Mirrored(Count);
    for (int32_t Y = 0; Y < Height; Y++) {
        size_t Row = static_cast<size_t>(Y) * static_cast<size_t>(Width);
        for (int32_t X = 0; X < Width; X++) {
            uint8_t Set = PixelIsSolid(Format, Pixels + (Row + static_cast<size_t>(X)) * BytesPerPixel) ? 1 : 0;
            Mask[Row + static_cast<size_t>(X)] = Set;
            // The mirrored mask flips each row: with width 3, column 0 lands at column 2.
            Mirrored[Row + static_cast<size_t>(Width - 1 - X)] = Set;
        }
    }
    for (int I = 0; I < 2; I++) {
        CollisionMaps[I].Width = Width;
        CollisionMaps[I].Height = Height;
    }
    CollisionMaps[0].Root = BuildCollisionTree(Mask, Width, 0, 0, Width, Height, 64);
    CollisionMaps[1].Root = BuildCollisionTree(Mirrored, Width, 0, 0, Width, Height, 64);
    ComputeCollisionTreeSizes(CollisionMaps[0].Root);
    ComputeCollisionTreeSizes(CollisionMaps[1].Root);
}

TTexture::~TTexture() {
    Unload();
    std::free(Pixels);
    Pixels = nullptr;
    FreeCollisionTree(CollisionMaps[0].Root);
    FreeCollisionTree(CollisionMaps[1].Root);
}

void TTexture::Unload() {
    if (TextureName != 0) {
        glDeleteTextures(1, &TextureName);
        TextureName = 0;
        Dirty = true;
    }
    // The cache is reset even with no texture, since glGenTextures can issue a deleted name again
    // and it must not be taken as already bound.
    BoundTextureName = -1;
}

void TTexture::Upload() {
    if (!Dirty) {
        return;
    }
    Unload();
    // Draw multiplies source pixel coordinates by these to get texture coordinates.
    InvWidth = 1.0f / static_cast<float>(Width);
    InvHeight = 1.0f / static_cast<float>(Height);
    glGenTextures(1, &TextureName);
    glBindTexture(GL_TEXTURE_2D, TextureName);
    GLint Filter = Linear ? GL_LINEAR : GL_NEAREST;
    GLint Wrap = RepeatWrap ? GL_REPEAT : GL_CLAMP_TO_EDGE;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, Filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, Filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, Wrap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, Wrap);
    // Rows are tightly packed; with the default alignment of 4 GL would read past the end of an
    // image whose row length is not a multiple of 4 bytes.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    const TFormatInfo& Info = FormatTable[Format];
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(Info.Format), Width, Height, 0, Info.Format, Info.Type, Pixels);
    Dirty = false;
    // Upload bound its texture outside the cache, so marking it unknown makes the next Draw bind
    // explicitly.
    BoundTextureName = -1;
}

void TTexture::Draw(float SrcX, float SrcY, float SrcW, float SrcH, float X, float Y, float W, float H, float R,
                    float G, float B, float A) {
    if (Dirty) {
        Upload();
    }
    // Both sides widen to 64 bits, so the -1 meaning unknown never matches an unsigned texture
    // name.
    if (static_cast<int64_t>(TextureName) != static_cast<int64_t>(BoundTextureName)) {
        glBindTexture(GL_TEXTURE_2D, TextureName);
        BoundTextureName = static_cast<int32_t>(TextureName);
    }
    // The position uniform below maps X 250, Y 400, W 100, H 80 to (0, 0, 0.4, -0.2): the origin,
    // then the extent with the height negated.
    glUniform4f(UniformColor, R, G, B, A);
    // The 500 x 800 world spans clip space, y upward there.
    glUniform4f(UniformPosRange, static_cast<float>(static_cast<long double>(X) * 0.004L - 1.0L),
                static_cast<float>(1.0L - static_cast<long double>(Y) * 0.0025L),
                static_cast<float>(static_cast<long double>(W) * 0.004L),
                static_cast<float>(-(static_cast<long double>(H) * 0.0025L)));
    // Fractions of the texture size: SrcX 16 on a texture 64 pixels wide becomes 0.25.
    glUniform4f(UniformTexRange, SrcX * InvWidth, SrcY * InvHeight, SrcW * InvWidth, SrcH * InvHeight);
    // Indices come from the element array buffer currently bound, at offset 0.
    glDrawElements(GL_TRIANGLE_STRIP, 4, GL_UNSIGNED_SHORT, nullptr);
}

PCollisionMap TTexture::GetCollisionMap(bool Mirrored) {
    return &CollisionMaps[Mirrored ? 1 : 0];
}

TTexture* CreateSolidTexture(uint32_t Colour) {
    // Four by four pixels at four bytes each; Colour 0xFF0000FF, for instance, gives red 255,
    // green 0, blue 0 and alpha 255 in every pixel.
    uint8_t* Pixels = static_cast<uint8_t*>(std::malloc(64));
    if (!Pixels) {
        throw std::bad_alloc();
    }
    for (int I = 0; I < 16; I++) {
        Pixels[I * 4 + 0] = static_cast<uint8_t>(Colour);
        Pixels[I * 4 + 1] = static_cast<uint8_t>(Colour >> 8);
        Pixels[I * 4 + 2] = static_cast<uint8_t>(Colour >> 16);
        Pixels[I * 4 + 3] = static_cast<uint8_t>(Colour >> 24);
    }
    return new TTexture(Pixels, 4, 4, tfRGBA8888, false, false, false);
}
