/*
 * Tests the textured-quad shader module and a few render services, with TGLRecorder standing in
 * for GL. Each fixture test gets a fresh recorder, so GL names start at 1. DebugLogHook captures
 * log messages in Logged, and the module's shader and buffer objects are freed before and after
 * each test. The tests check exact call sequences, names and uniform locations after building and
 * rebuilding, messages and log lines on failed compile, link or uniform lookup, quad buffer
 * contents and the begin and end of drawing. They also check RaiseError, GetTimeMs, RectsOverlap
 * and the default screen size.
 */
#include <gtest/gtest.h>

#include <sys/time.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "render/GLBinding.h"
#include "render/RenderBase.h"
#include "support/logger.h"
#include "tests/render/GLRecorder.h"

namespace {

// Kept at file scope because the hook is a plain function that cannot capture a test object.
std::vector<std::string> Logged;
void CaptureLog(const std::string& Message) {
    Logged.push_back(Message);
}

class TextureShader : public ::testing::Test {
protected:
    void SetUp() override {
        Logged.clear();
        DebugLogHook = CaptureLog;
        // Start from a clean module state; freeing through the recorder keeps the real GL untouched.
        FreeTextureShader();
        // Frees run before Recorder.Clear so deletes of leftover objects do not show in the calls
        // a test checks.
        FreeTextureBuffers();
        Recorder.Clear();
    }
    void TearDown() override {
        FreeTextureShader();
        FreeTextureBuffers();
        DebugLogHook = nullptr;
    }
    // The message of the EPlimboError that Action raises, "" when none.
    template <typename F> std::string ErrorOf(F Action) {
        try {
            // Any exception other than EPlimboError propagates and fails the test.
            Action();
        } catch (const EPlimboError& Error) {
            return Error.what();
        }
        return "";
    }
    // Constructed with the fixture, so it is live during SetUp and TearDown. Its destruction then
    // restores the GL pointers.
    TGLRecorder Recorder;
};

TEST_F(TextureShader, SourcesAreTheExactProgramText) {
    const std::string Vertex =
        "#version 130\nattribute vec2 aPosition;\nuniform vec4 uTexRange;\nuniform vec4 uPosRange;\nvarying vec2 "
        "vTexCoord;\nvoid main(){\nvTexCoord=clamp(uTexRange.xy+(aPosition.xy*uTexRange.zw),0.0,1.0);\ngl_Position="
        "vec4(vec3(vec2(uPosRange.xy+(aPosition.xy*uPosRange.zw)),0.0),1.0);\n}\n";
    const std::string Fragment =
        "#version 130\nuniform sampler2D uTexUnit0;\nuniform vec4 uColor;\nvarying vec2 vTexCoord;\nvoid main(){\n"
        "gl_FragColor=clamp(texture2D(uTexUnit0,vTexCoord).xyzw*uColor,0.0,1.0);\n}\n";
    // The lengths pin the text down to every newline.
    EXPECT_EQ(Vertex.size(), 273u);
    EXPECT_EQ(Fragment.size(), 174u);
    EXPECT_EQ(TextureVertexShaderSource, Vertex);
    EXPECT_EQ(TextureFragmentShaderSource, Fragment);

    CreateTextureShader();
    ASSERT_EQ(Recorder.ShaderSources.size(), 2u);
    EXPECT_EQ(Recorder.ShaderSources[0], TextureVertexShaderSource);
    EXPECT_EQ(Recorder.ShaderSources[1], TextureFragmentShaderSource);
}

TEST_F(TextureShader, CreateTextureShaderCallSequence) {
    CreateTextureShader();
    // Names come from a fresh recorder: vertex shader 1, fragment shader 2, program 3. aPosition
    // is bound to attribute 0 before linking, and the four uniform lookups follow the link check.
    std::vector<std::string> Expected = {
        "glCreateShader(GL_VERTEX_SHADER) -> 1",
        "glShaderSource(1, 1)",
        "glCompileShader(1)",
        "glGetShaderiv(1, GL_COMPILE_STATUS)",
        "glCreateShader(GL_FRAGMENT_SHADER) -> 2",
        "glShaderSource(2, 1)",
        "glCompileShader(2)",
        "glGetShaderiv(2, GL_COMPILE_STATUS)",
        "glCreateProgram() -> 3",
        "glAttachShader(3, 1)",
        "glAttachShader(3, 2)",
        "glBindAttribLocation(3, 0, aPosition)",
        "glLinkProgram(3)",
        "glGetProgramiv(3, GL_LINK_STATUS)",
        "glGetUniformLocation(3, uColor) -> 0",
        "glGetUniformLocation(3, uTexRange) -> 1",
        "glGetUniformLocation(3, uPosRange) -> 2",
        "glGetUniformLocation(3, uTexUnit0) -> 3",
    };
    EXPECT_EQ(Recorder.Calls, Expected);
    EXPECT_EQ(TextureVertexShader, 1u);
    EXPECT_EQ(TextureFragmentShader, 2u);
    EXPECT_EQ(TextureProgram, 3u);
    EXPECT_EQ(UniformColor, 0);
    EXPECT_EQ(UniformTexRange, 1);
    EXPECT_EQ(UniformPosRange, 2);
    EXPECT_EQ(UniformTexUnit0, 3);
    EXPECT_TRUE(Logged.empty());

    // A second build frees the first one's objects before anything else.
    Recorder.Clear();
    CreateTextureShader();
    ASSERT_GE(Recorder.Calls.size(), 3u);
    EXPECT_EQ(Recorder.Calls[0], "glDeleteShader(1)");
    EXPECT_EQ(Recorder.Calls[1], "glDeleteShader(2)");
    EXPECT_EQ(Recorder.Calls[2], "glDeleteProgram(3)");
    // The rebuild deletes 1, 2 and 3, then takes 4, 5 and 6, so the program is 6.
    EXPECT_EQ(TextureProgram, 6u);

    Recorder.Clear();
    FreeTextureShader();
    EXPECT_EQ(Recorder.Calls,
              (std::vector<std::string>{"glDeleteShader(4)", "glDeleteShader(5)", "glDeleteProgram(6)"}));
    EXPECT_EQ(TextureProgram | TextureVertexShader | TextureFragmentShader, 0u);
    Recorder.Clear();
    // With all three names already 0, a second free issues no GL calls.
    FreeTextureShader();
    EXPECT_TRUE(Recorder.Calls.empty());
}

TEST_F(TextureShader, CompileFailureMessages) {
    struct TCase {
        GLint ReportedLength;
        std::string Log;
        std::string Message;
    };
    const TCase Cases[] = {
        {0, "", "Creating the shader didn't work"},
        {1, "", "Creating the shader didn't work"},
        {2, "x", "Creating the shader didn't work: x"},
        {27, "0:1(10): error: bad thing", "Creating the shader didn't work: 0:1(10): error: bad thing"},
        // A driver that reports the length without the terminator still yields the whole text.
        {25, "0:1(10): error: bad thing", "Creating the shader didn't work: 0:1(10): error: bad thing"},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.ReportedLength);
        Logged.clear();
        Recorder.Clear();
        Recorder.CompileStatus = GL_FALSE;
        Recorder.ShaderInfoLogLength = Case.ReportedLength;
        Recorder.ShaderInfoLog = Case.Log;
        // Compile fails in every case; only the reported log length and the log text vary.
        EXPECT_EQ(ErrorOf([] { CreateShader(GL_VERTEX_SHADER, "void main(){}"); }), Case.Message);
        EXPECT_EQ(Logged, std::vector<std::string>{Case.Message});
        // The log is fetched only when the reported length is at least 2; 0 or 1 is treated as
        // empty. The failed shader is never deleted.
        EXPECT_EQ(Recorder.Count("glGetShaderInfoLog"), Case.ReportedLength >= 2 ? 1u : 0u);
        EXPECT_EQ(Recorder.Count("glDeleteShader"), 0u);
    }
    Logged.clear();
    Recorder.Clear();
    Recorder.FailCreateShader = true;
    EXPECT_EQ(ErrorOf([] { CreateShader(GL_FRAGMENT_SHADER, ""); }), "Creating the shader didn't work");
    EXPECT_EQ(Logged, std::vector<std::string>{"Creating the shader didn't work"});
    // When glCreateShader gives 0, no source is attached.
    EXPECT_EQ(Recorder.Count("glShaderSource"), 0u);
}

TEST_F(TextureShader, LinkFailureMessages) {
    struct TCase {
        GLint ReportedLength;
        std::string Log;
        std::string Message;
    };
    const TCase Cases[] = {
        {0, "", "Creating the shader program didn't work"},
        {1, "", "Creating the shader program didn't work"},
        {13, "link failed.", "Creating the shader program didn't work: link failed."},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.ReportedLength);
        Logged.clear();
        Recorder.LinkStatus = GL_FALSE;
        Recorder.ProgramInfoLogLength = Case.ReportedLength;
        Recorder.ProgramInfoLog = Case.Log;
        // The recorder is not cleared within this loop, so the bind calls of all three cases
        // accumulate.
        EXPECT_EQ(ErrorOf([] { CreateProgram(1, 2, false, true); }), Case.Message);
        EXPECT_EQ(Logged, std::vector<std::string>{Case.Message});
    }
    EXPECT_EQ(Recorder.CallsTo("glBindAttribLocation")[0], "glBindAttribLocation(1, 1, aTexCoord)");
    // Each of the three cases bound aTexCoord to 1 once.
    EXPECT_EQ(Recorder.Count("glBindAttribLocation"), 3u);

    Logged.clear();
    Recorder.FailCreateProgram = true;
    EXPECT_EQ(ErrorOf([] { CreateProgram(1, 2, true, true); }), "Creating the shader program didn't work");
    EXPECT_EQ(Logged, std::vector<std::string>{"Creating the shader program didn't work"});
}

TEST_F(TextureShader, MissingUniformRaisesWithoutLogLine) {
    for (const char* Name : {"uColor", "uTexRange", "uPosRange", "uTexUnit0"}) {
        SCOPED_TRACE(Name);
        Logged.clear();
        // The map is rebuilt each pass because the previous pass erased one name.
        Recorder.UniformLocations = {{"uColor", 0}, {"uTexRange", 1}, {"uPosRange", 2}, {"uTexUnit0", 3}};
        Recorder.UniformLocations.erase(Name);
        // A missing uniform raises the program error without adding a log line.
        EXPECT_EQ(ErrorOf([] { CreateTextureShader(); }), "Creating the shader program didn't work");
        EXPECT_TRUE(Logged.empty());
        // The objects made so far stay for the next free.
        EXPECT_NE(TextureProgram, 0u);
        EXPECT_NE(TextureVertexShader, 0u);
    }
    // A failed compile after a good build: the old objects are freed first, nothing new is kept.
    FreeTextureShader();
    Recorder.UniformLocations = {{"uColor", 0}, {"uTexRange", 1}, {"uPosRange", 2}, {"uTexUnit0", 3}};
    CreateTextureShader();
    Recorder.CompileStatus = GL_FALSE;
    // The failed compile comes after the old objects are freed, so all three names end at 0.
    EXPECT_EQ(ErrorOf([] { CreateTextureShader(); }), "Creating the shader didn't work");
    EXPECT_EQ(TextureProgram | TextureVertexShader | TextureFragmentShader, 0u);
}

TEST_F(TextureShader, QuadBuffers) {
    CreateTextureBuffers();
    std::vector<std::string> Expected = {
        "glGenBuffers(1) -> 1",
        "glBindBuffer(GL_ARRAY_BUFFER, 1)",
        "glBufferData(GL_ARRAY_BUFFER, 32, ptr, GL_STATIC_DRAW)",
        "glGenBuffers(1) -> 2",
        "glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 2)",
        "glBufferData(GL_ELEMENT_ARRAY_BUFFER, 8, ptr, GL_STATIC_DRAW)",
    };
    // Vertices are 8 floats (32 bytes) and indices 4 uint16 values (8 bytes), each uploaded as
    // static data.
    EXPECT_EQ(Recorder.Calls, Expected);
    const std::vector<uint8_t>& Vertices = Recorder.BufferData[GL_ARRAY_BUFFER];
    const std::vector<uint8_t>& Indices = Recorder.BufferData[GL_ELEMENT_ARRAY_BUFFER];
    ASSERT_EQ(Vertices.size(), 32u);
    ASSERT_EQ(Indices.size(), 8u);
    float V[8];
    std::memcpy(V, Vertices.data(), 32);
    // The four corners of the unit square, as x, y pairs.
    EXPECT_EQ(std::vector<float>(V, V + 8), (std::vector<float>{0, 0, 0, 1, 1, 0, 1, 1}));
    uint16_t I[4];
    std::memcpy(I, Indices.data(), 8);
    EXPECT_EQ(std::vector<uint16_t>(I, I + 4), (std::vector<uint16_t>{0, 1, 2, 3}));

    Recorder.Clear();
    CreateTextureBuffers();
    ASSERT_GE(Recorder.Calls.size(), 2u);
    // The second build deletes buffers 1 and 2, then takes 3 and 4.
    EXPECT_EQ(Recorder.Calls[0], "glDeleteBuffers(1, 1)");
    EXPECT_EQ(Recorder.Calls[1], "glDeleteBuffers(1, 2)");
    Recorder.Clear();
    FreeTextureBuffers();
    // The repeated free adds no calls because the names are already 0.
    FreeTextureBuffers();
    EXPECT_EQ(Recorder.Calls, (std::vector<std::string>{"glDeleteBuffers(1, 3)", "glDeleteBuffers(1, 4)"}));
    EXPECT_EQ(QuadVertexBuffer | QuadIndexBuffer, 0u);
}

TEST_F(TextureShader, BeginAndEndDrawing) {
    CreateTextureShader();
    CreateTextureBuffers();
    Recorder.Clear();
    // The shader took names 1 to 3 and the buffers 4 and 5. Location 3 is uTexUnit0, set to
    // texture unit 0. The attribute stride of 8 bytes is two floats, and the pointer offset is 0.
    EXPECT_TRUE(BeginTextureDrawing());
    std::vector<std::string> Begin = {
        "glUseProgram(3)",
        "glUniform1i(3, 0)",
        "glBindBuffer(GL_ARRAY_BUFFER, 4)",
        "glEnableVertexAttribArray(0)",
        "glVertexAttribPointer(0, 2, GL_FLOAT, 0, 8, 0)",
        "glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 5)",
        "glEnableVertexAttribArray(0)",
    };
    EXPECT_EQ(Recorder.Calls, Begin);
    Recorder.Clear();
    EndTextureDrawing();
    EXPECT_EQ(Recorder.Calls, (std::vector<std::string>{"glDisableVertexAttribArray(0)", "glUseProgram(0)"}));
}

TEST(RenderServices, RaiseErrorLogsThenThrows) {
    std::vector<std::string> Seen;
    Logged.clear();
    DebugLogHook = CaptureLog;
    try {
        // RaiseError must log the message before throwing it.
        RaiseError("boom");
        ADD_FAILURE() << "no exception";
    } catch (const std::exception& Error) {
        EXPECT_STREQ(Error.what(), "boom");
    }
    EXPECT_EQ(Logged, std::vector<std::string>{"boom"});
    DebugLogHook = nullptr;
    // With no hook set, the message is dropped.
    DebugLog("goes nowhere"); // no sink: discarded
}

TEST(RenderServices, GetTimeMsIsWallClockMillisecondsOnLinux) {
    timeval Before{}, After{};
    gettimeofday(&Before, nullptr);
    int64_t Now = GetTimeMs();
    gettimeofday(&After, nullptr);
    // The result must lie between two gettimeofday readings converted to milliseconds.
    EXPECT_GE(Now, static_cast<int64_t>(Before.tv_sec) * 1000 + Before.tv_usec / 1000);
    EXPECT_LE(Now, static_cast<int64_t>(After.tv_sec) * 1000 + After.tv_usec / 1000);
}

#if defined(_WIN32)
// The Windows build's debug sink also writes each message to the program's log, as a status of the game.
TEST(RenderServices, DebugMessagesReachTheLogOnWindows) {
    // The process id in the path keeps concurrent runs from sharing a log file.
    const std::filesystem::path Exe =
        std::filesystem::temp_directory_path() / ("plimbo-debug-sink" + std::to_string(getpid()) + ".exe");
    GlobalLogger = TLogger::CreateForPath(Exe.string());
    DebugLog("Texture upload failed");
    const std::string LogName = GlobalLogger->GetLogFileName();
    delete GlobalLogger;
    GlobalLogger = nullptr;
    std::string Text;
    {
        std::ifstream In(LogName, std::ios::binary);
        Text.assign(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
    }
    // Each message becomes one status record of the game, ending in two CRLFs.
    EXPECT_EQ(Text, "STATUS INFO : @  MSG : Texture upload failed IN : Game\r\n\r\n");
    std::filesystem::remove(LogName);
}
#endif

TEST(RenderServices, RectsOverlapIsStrict) {
    struct TCase {
        float A[4], B[4];
        bool Overlap;
    };
    // Rectangles are x, y, width, height; sharing an edge does not count. For example, {-5, -5,
    // 5.25, 5.25} reaches 0.25 and overlaps.
    const TCase Cases[] = {
        {{0, 0, 10, 10}, {10, 0, 5, 5}, false}, // shares the right edge
        {{0, 0, 10, 10}, {0, 10, 5, 5}, false}, // shares the bottom edge
        {{0, 0, 10, 10}, {9.5f, 9.5f, 5, 5}, true}, {{0, 0, 10, 10}, {-5, -5, 5.25f, 5.25f}, true},
        {{0, 0, 10, 10}, {2, 2, 1, 1}, true},                                              // inside
        {{0, 0, 10, 10}, {20, 20, 1, 1}, false},    {{0, 0, 0, 0}, {0, 0, 10, 10}, false}, // empty rectangle
    };
    for (const TCase& C : Cases) {
        EXPECT_EQ(RectsOverlap(C.A[0], C.A[1], C.A[2], C.A[3], C.B[0], C.B[1], C.B[2], C.B[3]), C.Overlap);
        // Each case is checked in both orders, so the result must be symmetric.
        EXPECT_EQ(RectsOverlap(C.B[0], C.B[1], C.B[2], C.B[3], C.A[0], C.A[1], C.A[2], C.A[3]), C.Overlap);
    }
}

TEST(RenderServices, ScreenSizeStartsAt480By800) {
    EXPECT_EQ(ScreenWidth, 480);
    EXPECT_EQ(ScreenHeight, 800);
}

} // namespace
