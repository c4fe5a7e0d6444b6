/*
 * Holds the game's texture, animation, font-width and canvas globals, all null or zero until
 * GameInit fills them. Its accessors turn a null object into size 0 and no collision map, so the
 * world logic can run without loaded graphics.
 */
#include "game/GameResources.h"

#include "render/RenderBase.h"

TTexture* FontTexture = nullptr;
TFontCharWidths FontCharWidths = {};
TTexture* SolidAsleepTexture = nullptr;
TTexture* SolidAwakeTexture = nullptr;
TTexture* ImperviousNormalTexture = nullptr;
TTexture* ImperviousTouchedTexture = nullptr;
TTexture* SpringTexture = nullptr;
TTexture* BackgroundTexture = nullptr;
TTexture* FloorTexture = nullptr;
TTexture* PreStartTexture = nullptr;
TTexture* PostGameTexture = nullptr;
TTexture* StartTexture = nullptr;
TTexture* CloudTextures[3] = {nullptr, nullptr, nullptr};
TAnimation* PlayerUpAnimation = nullptr;
TAnimation* PlayerDownAnimation = nullptr;
TAnimation* PlayerTransitionAnimation = nullptr;
TAnimation* PlayerDieAnimation = nullptr;
TAnimation* MonsterWalkAnimation = nullptr;
TAnimation* MonsterDieAnimation = nullptr;
TAnimation* StarAnimation = nullptr;
TAnimation* ShotAnimation = nullptr;
TTexture* TitleTexture = nullptr;
TTexture* TitleTextTexture = nullptr;
TKelvoVectorCanvas* VectorCanvas = nullptr;
TKelvoVectorCanvasFont* VectorCanvasFont = nullptr;

float TextureWidth(const TTexture* Texture) {
    return Texture ? static_cast<float>(Texture->Width) : 0.0f;
}

float TextureHeight(const TTexture* Texture) {
    return Texture ? static_cast<float>(Texture->Height) : 0.0f;
}

PCollisionMap TextureMap(const TTexture* Texture) {
    // GetCollisionMap is not const, so the const pointer is cast away to read the map. The false
    // argument is passed unchanged on every call here.
    return Texture ? const_cast<TTexture*>(Texture)->GetCollisionMap(false) : nullptr;
}

float AnimationWidth(const TAnimation* Animation) {
    // MaxWidth and MaxHeight cover the largest frame, so every frame fits the reported size.
    return Animation ? static_cast<float>(Animation->MaxWidth) : 0.0f;
}

float AnimationHeight(const TAnimation* Animation) {
    return Animation ? static_cast<float>(Animation->MaxHeight) : 0.0f;
}

PCollisionMap AnimationMap(const TAnimation* Animation) {
    // An animation with no frames, or a null first frame, has no map. Count <= 0 is checked before
    // Frames[0] is read.
    if (!Animation || Animation->Count <= 0 || !Animation->Frames[0])
        return nullptr;
    return Animation->Frames[0]->GetCollisionMap(false);
}
