#pragma once
// Textures, animations, alpha-mask collision trees and the texture shader. Everything that
// touches OpenGL runs on the main thread; the collision trees never change after construction
// and may be read by any thread.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// Window size in pixels.
extern int32_t ScreenWidth;
extern int32_t ScreenHeight;

// The program's exception class: raised by RaiseError and by the shader routines.
class EPlimboError : public std::runtime_error {
public:
    explicit EPlimboError(const std::string& Message) : std::runtime_error(Message) {}
};

// Debug sink of the game and render modules. It discards in the Linux builds; a test may set
// DebugLogHook to see the messages.
using TDebugLogHook = void (*)(const std::string& Message);
extern TDebugLogHook DebugLogHook;
void DebugLog(const std::string& Message);
[[noreturn]] void RaiseError(const std::string& Message);

// Wall-clock milliseconds; thread-safe.
int64_t GetTimeMs();

// Strict overlap of (x1, y1, w1, h1) and (x2, y2, w2, h2): rectangles sharing only an edge do not overlap.
bool RectsOverlap(float X1, float Y1, float W1, float H1, float X2, float Y2, float W2, float H2);

// ---- Texture shader and the shared quad ----

extern uint32_t TextureProgram;
extern uint32_t TextureVertexShader;
extern uint32_t TextureFragmentShader;
extern int32_t UniformColor;
extern int32_t UniformTexRange;
extern int32_t UniformPosRange;
extern int32_t UniformTexUnit0;
extern uint32_t QuadVertexBuffer;
extern uint32_t QuadIndexBuffer;

extern const float QuadVertices[8];
extern const uint16_t QuadIndices[4];
extern const char TextureVertexShaderSource[];
extern const char TextureFragmentShaderSource[];

// Type is a GL shader type (GL_VERTEX_SHADER, GL_FRAGMENT_SHADER). Raise EPlimboError on failure.
uint32_t CreateShader(uint32_t Type, const char* Source);
uint32_t CreateProgram(uint32_t VertexShader, uint32_t FragmentShader, bool BindPosition, bool BindTexCoord);
void CreateTextureShader();
void FreeTextureShader();
void CreateTextureBuffers();
void FreeTextureBuffers();
// False, with nothing bound, while the program or the quad's buffers are missing (their last build failed): the
// frame's texture drawing is then skipped, and EndTextureDrawing is not called.
bool BeginTextureDrawing();
void EndTextureDrawing();

// ---- Collision trees ----

struct TCollisionTreeNode;
using PCollisionTreeNode = TCollisionTreeNode*;

// Covers columns X0..X1-1 and rows Y0..Y1-1 of the image. A solid node has no children; children
// are 0 upper left, 1 upper right, 2 lower left, 3 lower right, any of them null.
struct TCollisionTreeNode {
    int32_t X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;
    int32_t Width = 0, Height = 0;
    bool Solid = false;
    PCollisionTreeNode Children[4] = {nullptr, nullptr, nullptr, nullptr};
};

struct TCollisionMap {
    int32_t Width = 0, Height = 0;
    PCollisionTreeNode Root = nullptr;
};
using PCollisionMap = TCollisionMap*;
using TCollisionMaps = TCollisionMap[2];

// One Boolean byte per pixel in row order.
using TMap = std::vector<uint8_t>;

// Builds the tree of the rectangle (X0, Y0)-(X1, Y1) of a mask whose rows are MaskWidth pixels
// long. Never returns null.
PCollisionTreeNode BuildCollisionTree(const TMap& Mask, int32_t MaskWidth, int32_t X0, int32_t Y0, int32_t X1,
                                      int32_t Y1, int32_t Depth);
void ComputeCollisionTreeSizes(PCollisionTreeNode Node);
void FreeCollisionTree(PCollisionTreeNode& Node);

// ---- Textures ----

enum TTextureFormat : int32_t {
    tfRGBA8888 = 0,
    tfRGBA5551 = 1,
    tfRGBA4444 = 2,
    tfRGB888 = 3,
    tfRGB565 = 4,
    tfAlpha8 = 5,
    tfLuminance8 = 6,
    tfLuminanceAlpha88 = 7,
};

// Bytes per pixel of a format, 0 for a value outside the enumeration.
int32_t TextureFormatBytesPerPixel(TTextureFormat Format);
// Width x Height x BytesPerPixel, or false when a size is negative or the product overflows.
bool TexturePixelBytes(int32_t Width, int32_t Height, int32_t BytesPerPixel, size_t& Bytes);

// The OpenGL texture last bound by TTexture::Draw, -1 when unknown.
extern int32_t BoundTextureName;

class TTexture {
public:
    // Pixel buffers are allocated with std::malloc and released with std::free. The texture takes
    // ownership of Pixels; when it is null, a zero-filled (fully transparent) buffer is allocated.
    // Raises EPlimboError for a negative size, an overflowing size or an unknown format.
    TTexture(uint8_t* Pixels, int32_t Width, int32_t Height, TTextureFormat Format, bool Linear, bool RepeatWrap,
             bool BuildCollision);
    virtual ~TTexture();
    TTexture(const TTexture&) = delete;
    TTexture& operator=(const TTexture&) = delete;

    void Unload();
    void Upload();
    // Source rectangle in pixels; destination in units of the 500 x 800 world, y downward.
    void Draw(float SrcX, float SrcY, float SrcW, float SrcH, float X, float Y, float W, float H, float R, float G,
              float B, float A);
    PCollisionMap GetCollisionMap(bool Mirrored);

    uint8_t* Pixels = nullptr;
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t BytesPerPixel = 0;
    TTextureFormat Format = tfRGBA8888;
    bool Linear = false;
    bool RepeatWrap = false;
    bool Dirty = true;
    float InvWidth = 0.0f;
    float InvHeight = 0.0f;
    uint32_t TextureName = 0;
    TCollisionMaps CollisionMaps;

private:
    void BuildCollisionMaps();
};
using TTextures = std::vector<TTexture*>;

// Null when the image does not decode.
TTexture* LoadPNGTexture(const void* Data, uint32_t Size, bool Linear, bool RepeatWrap, bool BuildCollision);
// A 4 x 4 tfRGBA8888 texture; red in bits 0-7 of Colour, green 8-15, blue 16-23, alpha 24-31.
TTexture* CreateSolidTexture(uint32_t Colour);

// ---- Animations ----

class TAnimation {
public:
    TAnimation() = default;
    virtual ~TAnimation();
    TAnimation(const TAnimation&) = delete;
    TAnimation& operator=(const TAnimation&) = delete;

    // Takes ownership; a null texture is ignored.
    void Add(TTexture* Texture);
    void Reset();
    void UploadAll();
    void UnloadAll();
    void DirtyAll();
    void SetFrame(int32_t Index);
    void NextFrame();
    void SetPhase(bool Clamp, float NewPhase);
    void AdvancePhase(bool Clamp, float Delta);
    void Draw(float X, float Y, float W, float H, float R, float G, float B, float A);
    void DrawRect(float SrcX, float SrcY, float SrcW, float SrcH, float X, float Y, float W, float H, float R, float G,
                  float B, float A);
    PCollisionMap GetCollisionMap(bool Mirrored);

    // Its size is the capacity; the first Count entries are used.
    TTextures Frames;
    int32_t Count = 0;
    int32_t Frame = 0;
    float Phase = 0.0f;
    int32_t MaxWidth = 0;
    int32_t MaxHeight = 0;
};

// ---- Image conversion, dithering and blur (8-bit RGBA images, red first, rows top-down) ----

uint8_t ClampByte(int32_t Value);
// Floyd-Steinberg error diffusion in place; each shift is the number of low bits a channel loses.
void DitherImage(uint8_t* Pixels, int32_t Width, int32_t Height, int32_t ShiftR, int32_t ShiftG, int32_t ShiftB,
                 int32_t ShiftA);
// Consumes Pixels (std::free) and returns a new std::malloc buffer of little-endian 16-bit pixels:
// tfRGBA4444 when any alpha is below 255, else tfRGB565. Null (and Format tfRGBA8888) for a bad size.
uint8_t* ConvertTo16Bit(uint8_t* Pixels, int32_t Width, int32_t Height, bool Dither, TTextureFormat& Format);
TTexture* LoadPNGTexture16(const void* Data, uint32_t Size, bool Linear, bool RepeatWrap, bool BuildCollision,
                           bool Dither);

struct TBlurKernel {
    int32_t Size = 0;          // the window reaches Size - 1 pixels to each side
    std::vector<float> Values; // Size x Size, [row distance x Size + column distance]
    float Scale = 0.0f;
};
// False (and an empty kernel) for a radius outside 1..12.
bool BuildBlurKernel(int32_t Radius, TBlurKernel& Kernel);
// Dst is a separate buffer of the same size. For a radius outside 1..12 (or a bad size) Dst
// receives a copy of Src and the result is false.
bool BlurPixels(const uint8_t* Src, uint8_t* Dst, int32_t Width, int32_t Height, int32_t Radius);
bool BlurAlpha(const uint8_t* Src, uint8_t* Dst, int32_t Width, int32_t Height, int32_t Radius);
