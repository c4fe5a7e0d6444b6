// The title-text block that the game renders into a texture at start-up, as the real archive and font give it.
#include <gtest/gtest.h>

#include "game/GameInit.h"
#include "game/GameResources.h"
#include "render/RenderBase.h"
#include "tests/crossarch/SameBytes.h"
#include "tests/render/GLRecorder.h"

namespace {

TEST(TitleTextSameBytes, TitleBlockRendersAlike) {
    crossarch::MountProgramArchive();
    TGLRecorder Recorder;
    InitGameCore();
    ASSERT_NE(TitleTextTexture, nullptr);
    const TTexture& Title = *TitleTextTexture;
    crossarch::TByteWriter Size;
    Size.Put(Title.Width);
    Size.Put(Title.Height);
    Size.Put(Title.BytesPerPixel);
    crossarch::TSameBytes Results;
    Results.Add("title text size", Size.Bytes);
    // Row by row, so that a difference points at its row.
    const size_t RowBytes = static_cast<size_t>(Title.Width) * Title.BytesPerPixel;
    for (int32_t Row = 0; Row < Title.Height; ++Row)
        Results.Add("title text row " + std::to_string(Row), Title.Pixels + Row * RowBytes, RowBytes);
    DoneGameCore();
    crossarch::ExpectSameBytes("title-text", Results);
}

} // namespace
