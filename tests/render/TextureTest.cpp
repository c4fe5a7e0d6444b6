#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "render/GLBinding.h"
#include "render/RenderBase.h"
#include "tests/render/GLRecorder.h"

namespace {

// Copies Data into a malloc'd buffer whose ownership passes to the TTexture constructor, which
// releases it even when it throws. The extra byte keeps the allocation non-zero for an empty
// vector.
uint8_t* Bytes(const std::vector<uint8_t>& Data) {
    uint8_t* Result = static_cast<uint8_t*>(std::malloc(Data.size() + 1));
    std::memcpy(Result, Data.data(), Data.size());
    return Result;
}

// Fills N bytes with I*7+1, wrapping mod 256 (I=0 gives 1, I=37 gives 260-256=4). Because 7 is
// odd, any 256 consecutive bytes are all different, so a dropped or shifted byte changes the
// comparison.
std::vector<uint8_t> Sequence(size_t N) {
    std::vector<uint8_t> Result(N);
    for (size_t I = 0; I < N; I++) {
        Result[I] = static_cast<uint8_t>(I * 7 + 1);
    }
    return Result;
}

TEST(Texture, UploadOfAnOddWidthRGBImage) {
    TGLRecorder Recorder;
    // 5 pixels by 3 rows by 3 bytes is 45 bytes, and each 15-byte row is not a multiple of 4.
    std::vector<uint8_t> Data = Sequence(5 * 3 * 3);
    // The flags are false, so the expected parameters below are GL_NEAREST filtering and
    // GL_CLAMP_TO_EDGE wrapping.
    TTexture Texture(Bytes(Data), 5, 3, tfRGB888, false, false, false);
    EXPECT_TRUE(Texture.Dirty);
    EXPECT_EQ(Texture.TextureName, 0u);
    EXPECT_TRUE(Recorder.Calls.empty()); // nothing touches GL before the first use
    Texture.Upload();
    std::vector<std::string> Expected = {
        "glGenTextures(1) -> 1",
        "glBindTexture(GL_TEXTURE_2D, 1)",
        "glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST)",
        "glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST)",
        "glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE)",
        "glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE)",
        "glPixelStorei(GL_UNPACK_ALIGNMENT, 1)",
        "glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 5, 3, 0, GL_RGB, GL_UNSIGNED_BYTE, ptr)",
    };
    EXPECT_EQ(Recorder.Calls, Expected);
    ASSERT_EQ(Recorder.TexImages.size(), 1u);
    // With rows of 15 bytes GL reads exactly the buffer only at alignment 1.
    EXPECT_EQ(Recorder.TexImages[0].UnpackAlignment, 1);
    EXPECT_EQ(Recorder.TexImages[0].Pixels, Data);
    EXPECT_FALSE(Texture.Dirty);
    EXPECT_EQ(Texture.TextureName, 1u);
    // Upload binds the texture to fill it but then resets the cached binding to -1, so the next
    // Draw binds again.
    EXPECT_EQ(BoundTextureName, -1);
    // The inverse sizes are 1/5 and 1/3, kept for converting pixel coordinates to texture
    // coordinates.
    EXPECT_FLOAT_EQ(Texture.InvWidth, 0.2f);
    EXPECT_FLOAT_EQ(Texture.InvHeight, 1.0f / 3.0f);

    // Clean: a second upload does nothing.
    Recorder.Clear();
    Texture.Upload();
    EXPECT_TRUE(Recorder.Calls.empty());
}

TEST(Texture, FormatTableAndSamplingModes) {
    struct TCase {
        TTextureFormat Format;
        int32_t Bytes;
        const char* GLFormat;
        const char* GLType;
    };
    const TCase Cases[] = {
        {tfRGBA8888, 4, "GL_RGBA", "GL_UNSIGNED_BYTE"},
        {tfRGBA5551, 2, "GL_RGBA", "GL_UNSIGNED_SHORT_5_5_5_1"},
        {tfRGBA4444, 2, "GL_RGBA", "GL_UNSIGNED_SHORT_4_4_4_4"},
        {tfRGB888, 3, "GL_RGB", "GL_UNSIGNED_BYTE"},
        {tfRGB565, 2, "GL_RGB", "GL_UNSIGNED_SHORT_5_6_5"},
        {tfAlpha8, 1, "GL_ALPHA", "GL_UNSIGNED_BYTE"},
        {tfLuminance8, 1, "GL_LUMINANCE", "GL_UNSIGNED_BYTE"},
        {tfLuminanceAlpha88, 2, "GL_LUMINANCE_ALPHA", "GL_UNSIGNED_BYTE"},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.GLType);
        TGLRecorder Recorder;
        // A 3x3 image sized by the case's bytes per pixel, for example 9 x 2 = 18 bytes for
        // tfRGB565.
        std::vector<uint8_t> Data = Sequence(static_cast<size_t>(3 * 3 * Case.Bytes));
        // With the filter and wrap flags true, every format should get GL_LINEAR and GL_REPEAT.
        TTexture Texture(Bytes(Data), 3, 3, Case.Format, true, true, false);
        EXPECT_EQ(Texture.BytesPerPixel, Case.Bytes);
        EXPECT_EQ(TextureFormatBytesPerPixel(Case.Format), Case.Bytes);
        Texture.Upload();
        std::string Image = std::string("glTexImage2D(GL_TEXTURE_2D, 0, ") + Case.GLFormat + ", 3, 3, 0, " +
                            Case.GLFormat + ", " + Case.GLType + ", ptr)";
        // CallsTo keeps only the recorded calls to the named function, so this checks there is
        // exactly one image upload, with that format and type.
        EXPECT_EQ(Recorder.CallsTo("glTexImage2D"), std::vector<std::string>{Image});
        EXPECT_EQ(Recorder.TexImages.at(0).Pixels, Data);
        std::vector<std::string> Parameters = {
            "glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR)",
            "glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR)",
            "glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT)",
            "glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT)",
        };
        EXPECT_EQ(Recorder.CallsTo("glTexParameteri"), Parameters);
    }
}

TEST(Texture, DrawSetsUniformsForTheRectangle) {
    TGLRecorder Recorder;
    // Sets the uniform locations to distinct values so each recorded uniform can be matched to its
    // role by its location.
    UniformColor = 10;
    UniformPosRange = 11;
    UniformTexRange = 12;
    TTexture Texture(nullptr, 8, 4, tfRGBA8888, false, false, false);
    // The texture is 8x4 and draws the source rectangle (2, 1, 4, 2) into the world rectangle
    // (100, 200, 50, 80), tinted with the last four values.
    Texture.Draw(2, 1, 4, 2, 100, 200, 50, 80, 0.25f, 0.5f, 0.75f, 1.0f);
    ASSERT_EQ(Recorder.Uniforms.size(), 3u);
    EXPECT_EQ(Recorder.Uniforms[0].Location, 10);
    EXPECT_EQ(std::vector<float>(Recorder.Uniforms[0].Values, Recorder.Uniforms[0].Values + 4),
              (std::vector<float>{0.25f, 0.5f, 0.75f, 1.0f}));
    EXPECT_EQ(Recorder.Uniforms[1].Location, 11);
    EXPECT_FLOAT_EQ(Recorder.Uniforms[1].Values[0], -0.6f); // 100 x 0.004 - 1
    EXPECT_FLOAT_EQ(Recorder.Uniforms[1].Values[1], 0.5f);  // 1 - 200 x 0.0025
    EXPECT_FLOAT_EQ(Recorder.Uniforms[1].Values[2], 0.2f);  // 50 x 0.004
    EXPECT_FLOAT_EQ(Recorder.Uniforms[1].Values[3], -0.2f); // -(80 x 0.0025)
    EXPECT_EQ(Recorder.Uniforms[2].Location, 12);
    // The texture range is the source rectangle divided by the texture size: 2/8, 1/4, 4/8, 2/4.
    EXPECT_EQ(std::vector<float>(Recorder.Uniforms[2].Values, Recorder.Uniforms[2].Values + 4),
              (std::vector<float>{0.25f, 0.25f, 0.5f, 0.5f}));
    ASSERT_FALSE(Recorder.Calls.empty());
    EXPECT_EQ(Recorder.Calls.back(), "glDrawElements(GL_TRIANGLE_STRIP, 4, GL_UNSIGNED_SHORT, 0)");

    // The whole world maps onto clip space: (0, 0, 500, 800) is (-1, 1, 2, -2); a negative width mirrors.
    Recorder.Clear();
    Texture.Draw(0, 0, 8, 4, 500, 0, -500, 800, 1, 1, 1, 1);
    ASSERT_EQ(Recorder.Uniforms.size(), 3u);
    // x = 500 x 0.004 - 1 = 1, y = 1 - 0 = 1, w = -500 x 0.004 = -2, h = -(800 x 0.0025) = -2.
    EXPECT_EQ(std::vector<float>(Recorder.Uniforms[1].Values, Recorder.Uniforms[1].Values + 4),
              (std::vector<float>{1.0f, 1.0f, -2.0f, -2.0f}));
    // The full 8x4 source gives the unit range 0, 0, 1, 1.
    EXPECT_EQ(std::vector<float>(Recorder.Uniforms[2].Values, Recorder.Uniforms[2].Values + 4),
              (std::vector<float>{0.0f, 0.0f, 1.0f, 1.0f}));
}

TEST(Texture, BindsOnlyWhenTheTextureChanges) {
    TGLRecorder Recorder;
    TTexture A(nullptr, 4, 4, tfRGBA8888, false, false, false);
    TTexture B(nullptr, 4, 4, tfRGBA8888, false, false, false);
    // The first Draw of a dirty texture uploads it first, so one draw produces the generate, both
    // binds and the image.
    A.Draw(0, 0, 4, 4, 0, 0, 4, 4, 1, 1, 1, 1);
    EXPECT_EQ(Recorder.Count("glGenTextures"), 1u);
    // The upload binds to fill it and forgets the binding, so the draw binds once more.
    EXPECT_EQ(Recorder.CallsTo("glBindTexture"),
              (std::vector<std::string>{"glBindTexture(GL_TEXTURE_2D, 1)", "glBindTexture(GL_TEXTURE_2D, 1)"}));
    EXPECT_EQ(BoundTextureName, 1);

    Recorder.Clear();
    // Drawing A again while A is still bound, and clean, issues no bind and no upload, only the
    // draw.
    A.Draw(0, 0, 4, 4, 10, 0, 4, 4, 1, 1, 1, 1);
    EXPECT_EQ(Recorder.Count("glBindTexture"), 0u);
    EXPECT_EQ(Recorder.Count("glTexImage2D"), 0u);
    EXPECT_EQ(Recorder.Count("glDrawElements"), 1u);

    B.Upload();
    A.Draw(0, 0, 4, 4, 10, 0, 4, 4, 1, 1, 1, 1); // the upload of B forgot the binding
    B.Draw(0, 0, 4, 4, 10, 0, 4, 4, 1, 1, 1, 1);
    B.Draw(0, 0, 4, 4, 10, 0, 4, 4, 1, 1, 1, 1);
    A.Draw(0, 0, 4, 4, 10, 0, 4, 4, 1, 1, 1, 1);
    // Expected order: B's upload binds 2, A's draw binds 1, B's first draw binds 2, B's second
    // draw binds nothing, and A's last draw binds 1.
    EXPECT_EQ(Recorder.CallsTo("glBindTexture"),
              (std::vector<std::string>{"glBindTexture(GL_TEXTURE_2D, 2)", "glBindTexture(GL_TEXTURE_2D, 1)",
                                        "glBindTexture(GL_TEXTURE_2D, 2)", "glBindTexture(GL_TEXTURE_2D, 1)"}));

    // Unload drops the GL texture; the next draw uploads again from the kept pixels and binds.
    Recorder.Clear();
    A.Unload();
    EXPECT_EQ(Recorder.Calls, std::vector<std::string>{"glDeleteTextures(1, 1)"});
    EXPECT_TRUE(A.Dirty);
    EXPECT_EQ(A.TextureName, 0u);
    EXPECT_EQ(BoundTextureName, -1);
    A.Unload(); // nothing left to delete
    EXPECT_EQ(Recorder.Count("glDeleteTextures"), 1u);
    Recorder.Clear();
    A.Draw(0, 0, 4, 4, 10, 0, 4, 4, 1, 1, 1, 1);
    EXPECT_EQ(Recorder.Count("glTexImage2D"), 1u);
    // Name 3 is a fresh name because name 1 was deleted. As before, one bind comes from the upload
    // and one from the draw.
    EXPECT_EQ(Recorder.CallsTo("glBindTexture"),
              (std::vector<std::string>{"glBindTexture(GL_TEXTURE_2D, 3)", "glBindTexture(GL_TEXTURE_2D, 3)"}));

    // Marking dirty remakes the texture: the old name is deleted first.
    Recorder.Clear();
    // Setting Dirty by hand on a texture that still holds name 3 makes Upload release that name
    // before generating 4.
    A.Dirty = true;
    A.Upload();
    EXPECT_EQ(Recorder.Calls.at(0), "glDeleteTextures(1, 3)");
    EXPECT_EQ(Recorder.Calls.at(1), "glGenTextures(1) -> 4");
}

TEST(Texture, DestroyDeletesTheGLTexture) {
    TGLRecorder Recorder;
    // The texture is uploaded before the delete, so it holds name 1 when it is destroyed.
    TTexture* Texture = new TTexture(nullptr, 2, 2, tfRGBA8888, false, false, true);
    Texture->Upload();
    Recorder.Clear();
    delete Texture;
    EXPECT_EQ(Recorder.Calls, std::vector<std::string>{"glDeleteTextures(1, 1)"});
    // Never uploaded: no GL call at all.
    Recorder.Clear();
    delete new TTexture(nullptr, 2, 2, tfRGBA8888, false, false, true);
    EXPECT_TRUE(Recorder.Calls.empty());
}

TEST(Texture, RejectsBadSizesAndFormats) {
    // A negative width or height is rejected whatever the last flag is set to.
    EXPECT_THROW(TTexture(nullptr, -1, 4, tfRGBA8888, false, false, false), EPlimboError);
    EXPECT_THROW(TTexture(nullptr, 4, -1, tfRGBA8888, false, false, true), EPlimboError);
    EXPECT_THROW(TTexture(nullptr, 4, 4, static_cast<TTextureFormat>(8), false, false, false), EPlimboError);
    // A rejected buffer is still released (ASan would report the leak).
    EXPECT_THROW(TTexture(Bytes({1, 2, 3, 4}), 1, -1, tfRGBA8888, false, false, false), EPlimboError);

    // N starts at 99 so the test can see that a failed size check resets it to 0.
    size_t N = 99;
    if constexpr (sizeof(size_t) == 4) {
        // 0x10000 x 0x4000 x 4 is 2^32, one past the largest 32-bit size_t, so the product
        // overflows.
        EXPECT_FALSE(TexturePixelBytes(0x10000, 0x4000, 4, N));
        EXPECT_EQ(N, 0u);
    } else {
        // (2^31-1)^2 x 4 = 2^64 - 2^35 + 4, which still fits in 64 bits.
        EXPECT_TRUE(TexturePixelBytes(0x7FFFFFFF, 0x7FFFFFFF, 4, N));
        EXPECT_EQ(N, uint64_t{0x7FFFFFFF} * 0x7FFFFFFF * 4);
    }
    EXPECT_FALSE(TexturePixelBytes(-1, 1, 4, N));
    EXPECT_EQ(N, 0u);
    // A zero width is accepted and gives zero bytes, not a failure.
    EXPECT_TRUE(TexturePixelBytes(0, 5, 4, N));
    EXPECT_EQ(N, 0u);

    // With the last flag true, even a 0x0 texture gets a collision map root, and that root is not
    // solid.
    TTexture Empty(nullptr, 0, 0, tfRGBA8888, false, false, true);
    ASSERT_NE(Empty.CollisionMaps[0].Root, nullptr);
    EXPECT_FALSE(Empty.CollisionMaps[0].Root->Solid);
}

TEST(Texture, SolidTextureByteOrder) {
    // The colour's lowest byte becomes each pixel's first byte, so the 4x4 texture's 16 pixels all
    // read 0x10, 0x20, 0x40, 0x80.
    TTexture* Texture = CreateSolidTexture(0x80402010u);
    ASSERT_NE(Texture, nullptr);
    EXPECT_EQ(Texture->Width, 4);
    EXPECT_EQ(Texture->Height, 4);
    EXPECT_EQ(Texture->Format, tfRGBA8888);
    EXPECT_FALSE(Texture->Linear);
    EXPECT_FALSE(Texture->RepeatWrap);
    // Unlike the constructor with its last flag true, the solid texture gets no collision map
    // root.
    EXPECT_EQ(Texture->CollisionMaps[0].Root, nullptr);
    for (int I = 0; I < 16; I++) {
        EXPECT_EQ(Texture->Pixels[I * 4 + 0], 0x10);
        EXPECT_EQ(Texture->Pixels[I * 4 + 1], 0x20);
        EXPECT_EQ(Texture->Pixels[I * 4 + 2], 0x40);
        EXPECT_EQ(Texture->Pixels[I * 4 + 3], 0x80);
    }
    delete Texture;
}

} // namespace
