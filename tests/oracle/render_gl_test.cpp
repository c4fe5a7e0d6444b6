// The texture shader, the uploads and the drawing against a real OpenGL: Mesa's software renderer under a
// private Xvfb display, with an SDL 1.2 window. SDL is reached through dlopen so that this test needs no
// link flags of its own; the loader of the program is compiled in and given SDL's entry points.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/GLLoader.cpp"
#include "render/GLBinding.h"
#include "render/RenderBase.h"
#include "tests/support/ChildSignals.h"

namespace {

struct TSDL {
    void* Library = nullptr;
    int (*Init)(Uint32) = nullptr;
    void (*Quit)() = nullptr;
    SDL_Surface* (*SetVideoMode)(int, int, int, Uint32) = nullptr;
    void* (*GetProcAddress)(const char*) = nullptr;
    char* (*GetError)() = nullptr;
} SDL;

std::string LastSDLError;

} // namespace

// The loader calls these two; they lead to the SDL library opened at run time.
extern "C" void* SDL_GL_GetProcAddress(const char* Name) {
    return SDL.GetProcAddress ? SDL.GetProcAddress(Name) : nullptr;
}
extern "C" void SDL_SetError(const char* Format, ...) {
    char Text[256];
    va_list Args;
    va_start(Args, Format);
    std::vsnprintf(Text, sizeof(Text), Format, Args);
    va_end(Args);
    LastSDLError = Text;
}

namespace {

constexpr int WindowWidth = 100;  // 500 world units: 5 units a pixel
constexpr int WindowHeight = 160; // 800 world units: 5 units a pixel

pid_t XvfbPid = -1;
std::string SetupFailure;

bool PathExists(const std::string& Path) {
    struct stat Info;
    return stat(Path.c_str(), &Info) == 0;
}

// Starts Xvfb on a free display number and waits until it accepts clients.
bool StartXvfb(std::string& Display) {
    for (int Attempt = 0; Attempt < 30; Attempt++) {
        int N = 1000 + static_cast<int>((getpid() * 11 + Attempt * 17) % 800);
        std::string Number = std::to_string(N);
        if (PathExists("/tmp/.X" + Number + "-lock") || PathExists("/tmp/.X11-unix/X" + Number)) {
            continue;
        }
        int Ready[2];
        if (pipe(Ready) != 0) {
            return false;
        }
        pid_t Pid = fork();
        if (Pid == 0) {
            // The server is ended with SIGTERM, which must reach it even where the tests run with it ignored.
            RestoreDefaultSignals({SIGTERM});
            int Null = open("/dev/null", O_WRONLY);
            dup2(Null, 1);
            dup2(Null, 2);
            close(Ready[0]);
            std::string Name = ":" + Number;
            std::string Fd = std::to_string(Ready[1]);
            // SDL opens the display once to probe it and closes it again; without -noreset the server resets
            // when that probe leaves and the real connection can arrive in the middle of the reset.
            execlp("Xvfb", "Xvfb", Name.c_str(), "-nolisten", "tcp", "-screen", "0", "640x480x24", "-noreset",
                   "-displayfd", Fd.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(Ready[1]);
        if (Pid < 0) {
            close(Ready[0]);
            return false;
        }
        // Xvfb writes the display number once it listens; end of file means it gave up.
        std::string Answer;
        pollfd Poll{Ready[0], POLLIN, 0};
        for (int Waited = 0; Waited < 300 && Answer.find('\n') == std::string::npos; Waited++) {
            if (poll(&Poll, 1, 100) > 0) {
                char Buffer[32];
                ssize_t Got = read(Ready[0], Buffer, sizeof(Buffer));
                if (Got <= 0) {
                    break;
                }
                Answer.append(Buffer, static_cast<size_t>(Got));
            }
        }
        close(Ready[0]);
        if (Answer.find('\n') != std::string::npos) {
            XvfbPid = Pid;
            Display = ":" + Number;
            return true;
        }
        kill(Pid, SIGKILL);
        waitpid(Pid, nullptr, 0);
    }
    return false;
}

class RenderGL : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string Display;
        if (!StartXvfb(Display)) {
            SetupFailure = "Xvfb did not start";
            return;
        }
        setenv("DISPLAY", Display.c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        SDL.Library = dlopen("libSDL-1.2.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!SDL.Library) {
            SetupFailure = "libSDL-1.2.so.0 does not open";
            return;
        }
        SDL.Init = reinterpret_cast<int (*)(Uint32)>(dlsym(SDL.Library, "SDL_Init"));
        SDL.Quit = reinterpret_cast<void (*)()>(dlsym(SDL.Library, "SDL_Quit"));
        SDL.SetVideoMode =
            reinterpret_cast<SDL_Surface* (*)(int, int, int, Uint32)>(dlsym(SDL.Library, "SDL_SetVideoMode"));
        SDL.GetProcAddress = reinterpret_cast<void* (*)(const char*)>(dlsym(SDL.Library, "SDL_GL_GetProcAddress"));
        SDL.GetError = reinterpret_cast<char* (*)()>(dlsym(SDL.Library, "SDL_GetError"));
        if (!SDL.Init || !SDL.Quit || !SDL.SetVideoMode || !SDL.GetProcAddress || !SDL.GetError) {
            SetupFailure = "SDL entry points missing";
            return;
        }
        std::string Reason;
        if (!InitOpenGLBinding(Reason)) {
            SetupFailure = "OpenGL binding: " + Reason;
            return;
        }
        if (SDL.Init(SDL_INIT_VIDEO) < 0) {
            SetupFailure = std::string("SDL_Init: ") + SDL.GetError();
            return;
        }
        if (!SDL.SetVideoMode(WindowWidth, WindowHeight, 32, SDL_OPENGL)) {
            SetupFailure = std::string("SDL_SetVideoMode: ") + SDL.GetError();
            return;
        }
        LoadersSucceeded = LoadOpenGL12() && LoadOpenGL13() && LoadOpenGL14() && LoadOpenGL15() && LoadOpenGL20();
    }

    static void TearDownTestSuite() {
        FreeTextureShader();
        FreeTextureBuffers();
        if (SDL.Quit) {
            SDL.Quit();
        }
        FinalizeOpenGLBinding();
        if (XvfbPid > 0) {
            kill(XvfbPid, SIGTERM);
            waitpid(XvfbPid, nullptr, 0);
            XvfbPid = -1;
        }
    }

    void SetUp() override {
        ASSERT_EQ(SetupFailure, "");
        ASSERT_TRUE(LoadersSucceeded) << LastSDLError;
        glViewport(0, 0, WindowWidth, WindowHeight);
        glDisable(GL_BLEND);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }

    static void ClearWindow() { glClear(GL_COLOR_BUFFER_BIT); }

    static inline bool LoadersSucceeded = false;

public:
    // The window's pixels, top row first, RGB.
    static std::vector<uint8_t> ReadWindow();
};

std::vector<uint8_t> RenderGL::ReadWindow() {
    std::vector<uint8_t> Bottom(static_cast<size_t>(WindowWidth) * WindowHeight * 3);
    glFinish();
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, WindowWidth, WindowHeight, GL_RGB, GL_UNSIGNED_BYTE, Bottom.data());
    std::vector<uint8_t> Top(Bottom.size());
    size_t Row = static_cast<size_t>(WindowWidth) * 3;
    for (int Y = 0; Y < WindowHeight; Y++) {
        std::memcpy(&Top[Row * Y], &Bottom[Row * (WindowHeight - 1 - Y)], Row);
    }
    return Top;
}

void CheckLoader() {
    // Finalising clears every pointer; the binding can be brought up again.
    FinalizeOpenGLBinding();
    EXPECT_EQ(glClear, nullptr);
    EXPECT_EQ(glCreateShader, nullptr);
    std::string Reason = "stale";
    ASSERT_TRUE(InitOpenGLBinding(Reason));
    EXPECT_EQ(Reason, "");
    EXPECT_EQ(glCreateShader, nullptr); // only the core is resolved from the library
    ASSERT_TRUE(LoadOpenGL12() && LoadOpenGL13() && LoadOpenGL14() && LoadOpenGL15() && LoadOpenGL20());
    for (TGLFunctionSet Set : {glsCore, glsVersion12, glsVersion13, glsVersion14, glsVersion15, glsVersion20}) {
        const TGLFunctionSlot* Slots = nullptr;
        size_t Count = GetGLFunctionSlots(Set, &Slots);
        for (size_t I = 0; I < Count; I++) {
            EXPECT_NE(*Slots[I].Slot, nullptr) << Slots[I].Name;
        }
    }
    const GLubyte* Version = glGetString(GL_VERSION);
    ASSERT_NE(Version, nullptr);
    const GLubyte* Shading = glGetString(GL_SHADING_LANGUAGE_VERSION);
    ASSERT_NE(Shading, nullptr);
    ::testing::Test::RecordProperty("GLVersion", reinterpret_cast<const char*>(Version));
    EXPECT_EQ(glGetError(), GL_NO_ERROR);
}

void CheckShader() {
    ASSERT_NO_THROW(CreateTextureShader());
    ASSERT_NO_THROW(CreateTextureBuffers());
    EXPECT_NE(TextureProgram, 0u);
    EXPECT_GE(UniformColor, 0);
    EXPECT_GE(UniformTexRange, 0);
    EXPECT_GE(UniformPosRange, 0);
    EXPECT_GE(UniformTexUnit0, 0);
    EXPECT_EQ(glGetAttribLocation(TextureProgram, "aPosition"), 0);

    // The quad as GL holds it.
    float Vertices[8] = {};
    uint16_t Indices[4] = {};
    glBindBuffer(GL_ARRAY_BUFFER, QuadVertexBuffer);
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, sizeof(Vertices), Vertices);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, QuadIndexBuffer);
    glGetBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, sizeof(Indices), Indices);
    EXPECT_EQ(std::vector<float>(Vertices, Vertices + 8), (std::vector<float>{0, 0, 0, 1, 1, 0, 1, 1}));
    EXPECT_EQ(std::vector<uint16_t>(Indices, Indices + 4), (std::vector<uint16_t>{0, 1, 2, 3}));

    // Rebuilding frees the old objects first.
    GLuint OldProgram = TextureProgram;
    ASSERT_NO_THROW(CreateTextureShader());
    EXPECT_FALSE(glIsProgram(OldProgram));
    EXPECT_EQ(glGetError(), GL_NO_ERROR);

    // The compiler's own log is carried by the error.
    std::string Message;
    try {
        CreateShader(GL_VERTEX_SHADER, "#version 130\nvoid main(){ this is not glsl; }\n");
    } catch (const EPlimboError& Error) {
        Message = Error.what();
    }
    const std::string Prefix = "Creating the shader didn't work: ";
    EXPECT_EQ(Message.substr(0, Prefix.size()), Prefix);
    EXPECT_GT(Message.size(), Prefix.size() + 2);
}

void CheckOddWidthRGB() {
    // 5 x 3 RGB: rows of 15 bytes, not a multiple of 4.
    const int W = 5, H = 3;
    std::vector<uint8_t> Pixels(W * H * 3);
    for (size_t I = 0; I < Pixels.size(); I++) {
        Pixels[I] = static_cast<uint8_t>(20 + I * 5);
    }
    uint8_t* Owned = static_cast<uint8_t*>(std::malloc(Pixels.size()));
    std::memcpy(Owned, Pixels.data(), Pixels.size());
    TTexture Texture(Owned, W, H, tfRGB888, false, false, false);
    BeginTextureDrawing();
    // 5 world units a pixel: the image lands 1:1 at pixel (2, 4) from the top left.
    Texture.Draw(0, 0, W, H, 10, 20, W * 5, H * 5, 1, 1, 1, 1);
    EndTextureDrawing();
    std::vector<uint8_t> Window = RenderGL::ReadWindow();
    for (int Y = 0; Y < WindowHeight; Y++) {
        for (int X = 0; X < WindowWidth; X++) {
            const uint8_t* Got = &Window[(static_cast<size_t>(Y) * WindowWidth + X) * 3];
            bool Inside = X >= 2 && X < 2 + W && Y >= 4 && Y < 4 + H;
            const uint8_t Black[3] = {0, 0, 0};
            const uint8_t* Want = Inside ? &Pixels[(static_cast<size_t>(Y - 4) * W + (X - 2)) * 3] : Black;
            ASSERT_EQ(std::vector<uint8_t>(Got, Got + 3), std::vector<uint8_t>(Want, Want + 3))
                << "pixel " << X << "," << Y;
        }
    }
    EXPECT_EQ(glGetError(), GL_NO_ERROR);
}

void CheckMirroredModulatedRGBA() {
    const int W = 4, H = 2;
    uint8_t* Pixels = static_cast<uint8_t*>(std::malloc(W * H * 4));
    for (int I = 0; I < W * H; I++) {
        Pixels[I * 4 + 0] = static_cast<uint8_t>(I * 30);
        Pixels[I * 4 + 1] = 200;
        Pixels[I * 4 + 2] = static_cast<uint8_t>(255 - I * 30);
        Pixels[I * 4 + 3] = 255;
    }
    TTexture Texture(Pixels, W, H, tfRGBA8888, false, false, false);
    BeginTextureDrawing();
    // Mirrored at pixel column 10..13, row 0; green halved by the colour.
    Texture.Draw(0, 0, W, H, 70, 0, -W * 5, H * 5, 1, 0.5f, 1, 1);
    // Only the right half of the source, at pixel (20, 10), twice: the second draw binds nothing new.
    Texture.Draw(2, 0, 2, H, 100, 50, 10, H * 5, 1, 1, 1, 1);
    Texture.Draw(2, 0, 2, H, 100, 100, 10, H * 5, 1, 1, 1, 1);
    EndTextureDrawing();
    std::vector<uint8_t> Window = RenderGL::ReadWindow();
    auto At = [&](int X, int Y) {
        const uint8_t* P = &Window[(static_cast<size_t>(Y) * WindowWidth + X) * 3];
        return std::vector<int>{P[0], P[1], P[2]};
    };
    for (int Y = 0; Y < H; Y++) {
        for (int X = 0; X < W; X++) {
            const uint8_t* Src = &Texture.Pixels[(Y * W + X) * 4];
            std::vector<int> Got = At(10 + (W - 1 - X), Y);
            EXPECT_EQ(Got[0], Src[0]) << X << "," << Y;
            EXPECT_NEAR(Got[1], 100, 1) << X << "," << Y;
            EXPECT_EQ(Got[2], Src[2]) << X << "," << Y;
        }
        for (int X = 0; X < 2; X++) {
            const uint8_t* Src = &Texture.Pixels[(Y * W + 2 + X) * 4];
            for (int Top : {10, 20}) {
                EXPECT_EQ(At(20 + X, Top + Y), (std::vector<int>{Src[0], Src[1], Src[2]})) << X << "," << Y;
            }
        }
    }
    EXPECT_EQ(At(14, 0), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(At(22, 10), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(glGetError(), GL_NO_ERROR);
}

// Each case starts its own display, so the checks are grouped into two.
TEST_F(RenderGL, LoaderShaderAndQuad) {
    CheckLoader();
    CheckShader();
}

TEST_F(RenderGL, TexturesDrawAndReadBackExactly) {
    ASSERT_NO_THROW(CreateTextureShader());
    ASSERT_NO_THROW(CreateTextureBuffers());
    CheckOddWidthRGB();
    ClearWindow();
    CheckMirroredModulatedRGBA();
}

} // namespace
