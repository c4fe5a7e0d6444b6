#pragma once
// Textures and animations of the game, owned by the game module. The loading code fills them at start-up;
// until then (and in headless tests) they may be null, which the world code reads as size 0 and no map.
#include <cstdint>

#include "game/GameState.h"

class TTexture;
class TAnimation;
class TKelvoVectorCanvas;
class TKelvoVectorCanvasFont;

using TFontCharWidths = uint16_t[256];

extern TTexture* FontTexture;
extern TFontCharWidths FontCharWidths;
extern TTexture* SolidAsleepTexture;
extern TTexture* SolidAwakeTexture;
extern TTexture* ImperviousNormalTexture;
extern TTexture* ImperviousTouchedTexture;
extern TTexture* SpringTexture;
extern TTexture* BackgroundTexture;
extern TTexture* FloorTexture;
extern TTexture* PreStartTexture;
extern TTexture* PostGameTexture;
extern TTexture* StartTexture;
extern TTexture* CloudTextures[3];
extern TAnimation* PlayerUpAnimation;
extern TAnimation* PlayerDownAnimation;
extern TAnimation* PlayerTransitionAnimation;
extern TAnimation* PlayerDieAnimation;
extern TAnimation* MonsterWalkAnimation;
extern TAnimation* MonsterDieAnimation;
extern TAnimation* StarAnimation;
extern TAnimation* ShotAnimation;
extern TTexture* TitleTexture;
extern TTexture* TitleTextTexture;
// The canvas and outline font that render the title text at start-up; kept until shutdown.
extern TKelvoVectorCanvas* VectorCanvas;
extern TKelvoVectorCanvasFont* VectorCanvasFont;

// Sizes and maps as the world reads them. A texture's size is its pixel size; an animation's is the
// largest frame width and height. The logic thread never changes an animation's current frame, which the
// drawing owns, so the map it takes from an animation is that of the first frame.
float TextureWidth(const TTexture* Texture);
float TextureHeight(const TTexture* Texture);
PCollisionMap TextureMap(const TTexture* Texture);
float AnimationWidth(const TAnimation* Animation);
float AnimationHeight(const TAnimation* Animation);
PCollisionMap AnimationMap(const TAnimation* Animation);
