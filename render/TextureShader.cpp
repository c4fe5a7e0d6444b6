/*
 * Compiles and links one GLSL program that draws a textured, tinted rectangle, and uploads a
 * unit-square quad for it to draw, keeping every GL handle and uniform location in file-level
 * globals. Creation runs as CreateTextureShader and CreateTextureBuffers, each of which first
 * frees what it replaces. BeginTextureDrawing binds the program, texture unit 0 and the quad, and
 * refuses when any handle is 0. EndTextureDrawing undoes the attribute and program binding. The
 * vertex shader maps the unit square into a chosen clip-space rectangle and texture rectangle, and
 * the fragment shader multiplies the texel by a colour.
 */
#include <vector>

#include "render/GLBinding.h"
#include "render/RenderBase.h"

// GL object names; 0 means not created, which the Free functions and BeginTextureDrawing test for.
uint32_t TextureProgram = 0;
uint32_t TextureVertexShader = 0;
uint32_t TextureFragmentShader = 0;
// Uniform locations from the linked program; GL reports -1 for a name it cannot find, which
// CreateTextureShader rejects.
int32_t UniformColor = 0;
int32_t UniformTexRange = 0;
int32_t UniformPosRange = 0;
int32_t UniformTexUnit0 = 0;
uint32_t QuadVertexBuffer = 0;
uint32_t QuadIndexBuffer = 0;

// Unit-square corners as x,y pairs: (0,0), (0,1), (1,0), (1,1), so each run of three consecutive
// indices covers one half of the square.
const float QuadVertices[8] = {0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f, 1.0f};
const uint16_t QuadIndices[4] = {0, 1, 2, 3};

// Each uniform vec4 holds an offset in xy and a scale in zw applied to the unit corner; for
// example uPosRange (-1,-1,2,2) maps corner (0,0) to (-1,-1) and (1,1) to (1,1), filling the
// viewport, while texture coordinates are clamped to 0..1.
const char TextureVertexShaderSource[] =
    "#version 130\n"
    "attribute vec2 aPosition;\n"
    "uniform vec4 uTexRange;\n"
    "uniform vec4 uPosRange;\n"
    "varying vec2 vTexCoord;\n"
    "void main(){\n"
    "vTexCoord=clamp(uTexRange.xy+(aPosition.xy*uTexRange.zw),0.0,1.0);\n"
    "gl_Position=vec4(vec3(vec2(uPosRange.xy+(aPosition.xy*uPosRange.zw)),0.0),1.0);\n"
    "}\n";

// The texel is multiplied component by component by uColor, so uColor (1,1,1,1) leaves it
// unchanged, and the result is clamped to 0..1.
const char TextureFragmentShaderSource[] = "#version 130\n"
                                           "uniform sampler2D uTexUnit0;\n"
                                           "uniform vec4 uColor;\n"
                                           "varying vec2 vTexCoord;\n"
                                           "void main(){\n"
                                           "gl_FragColor=clamp(texture2D(uTexUnit0,vTexCoord).xyzw*uColor,0.0,1.0);\n"
                                           "}\n";

namespace {

const char ShaderFailure[] = "Creating the shader didn't work";
const char ProgramFailure[] = "Creating the shader program didn't work";

// The log text up to its terminator; a driver may report a length that counts it or not.
std::string LogText(const std::vector<GLchar>& Buffer) {
    // Stops at the first zero or at the buffer end, whichever comes first.
    size_t Length = 0;
    while (Length < Buffer.size() && Buffer[Length] != 0) {
        Length++;
    }
    return std::string(Buffer.data(), Length);
}

} // namespace

uint32_t CreateShader(uint32_t Type, const char* Source) {
    GLuint Shader = glCreateShader(Type);
    if (Shader == 0) {
        RaiseError(ShaderFailure);
    }
    const GLchar* Sources[1] = {Source};
    // The explicit length is taken up to the source's terminator.
    const GLint Lengths[1] = {static_cast<GLint>(std::char_traits<char>::length(Source))};
    glShaderSource(Shader, 1, Sources, Lengths);
    glCompileShader(Shader);
    GLint Status = 0;
    glGetShaderiv(Shader, GL_COMPILE_STATUS, &Status);
    // A nonzero status means the compile succeeded.
    if (Status != 0) {
        return Shader;
    }
    GLint LogLength = 0;
    glGetShaderiv(Shader, GL_INFO_LOG_LENGTH, &LogLength);
    // A length below 2 leaves room for at most the terminator, so there is no text worth
    // appending.
    if (LogLength < 2) {
        RaiseError(ShaderFailure);
    }
    // One element more than reported, with the last forced to zero afterwards, so LogText always
    // finds a terminator.
    std::vector<GLchar> Log(static_cast<size_t>(LogLength) + 1, 0);
    GLsizei Written = 0;
    glGetShaderInfoLog(Shader, LogLength + 1, &Written, Log.data());
    Log.back() = 0;
    RaiseError(std::string(ShaderFailure) + ": " + LogText(Log));
}

uint32_t CreateProgram(uint32_t VertexShader, uint32_t FragmentShader, bool BindPosition, bool BindTexCoord) {
    GLuint Program = glCreateProgram();
    if (Program == 0) {
        RaiseError(ProgramFailure);
    }
    glAttachShader(Program, VertexShader);
    glAttachShader(Program, FragmentShader);
    // Attribute locations only take effect when bound before glLinkProgram, which is why the
    // binding comes first.
    if (BindPosition) {
        glBindAttribLocation(Program, 0, "aPosition");
    }
    if (BindTexCoord) {
        glBindAttribLocation(Program, 1, "aTexCoord");
    }
    glLinkProgram(Program);
    GLint Status = 0;
    glGetProgramiv(Program, GL_LINK_STATUS, &Status);
    if (Status != 0) {
        return Program;
    }
    GLint LogLength = 0;
    glGetProgramiv(Program, GL_INFO_LOG_LENGTH, &LogLength);
    if (LogLength < 2) {
        RaiseError(ProgramFailure);
    }
    std::vector<GLchar> Log(static_cast<size_t>(LogLength) + 1, 0);
    GLsizei Written = 0;
    glGetProgramInfoLog(Program, LogLength + 1, &Written, Log.data());
    Log.back() = 0;
    RaiseError(std::string(ProgramFailure) + ": " + LogText(Log));
}

void CreateTextureShader() {
    // Deleting the previous objects first means repeated calls replace the handles instead of
    // leaving the old ones allocated.
    FreeTextureShader();
    TextureVertexShader = CreateShader(GL_VERTEX_SHADER, TextureVertexShaderSource);
    TextureFragmentShader = CreateShader(GL_FRAGMENT_SHADER, TextureFragmentShaderSource);
    TextureProgram = CreateProgram(TextureVertexShader, TextureFragmentShader, true, false);
    UniformColor = glGetUniformLocation(TextureProgram, "uColor");
    UniformTexRange = glGetUniformLocation(TextureProgram, "uTexRange");
    UniformPosRange = glGetUniformLocation(TextureProgram, "uPosRange");
    UniformTexUnit0 = glGetUniformLocation(TextureProgram, "uTexUnit0");
    // All four uniforms are used by the shaders, so a missing one means the program does not match
    // the sources above.
    if (UniformColor < 0 || UniformTexRange < 0 || UniformPosRange < 0 || UniformTexUnit0 < 0) {
        // The caller logs this one.
        throw EPlimboError(ProgramFailure);
    }
}

void FreeTextureShader() {
    // Each handle is reset to 0 after deletion, so calling this again, or before any creation,
    // does nothing.
    if (TextureVertexShader != 0) {
        glDeleteShader(TextureVertexShader);
        TextureVertexShader = 0;
    }
    if (TextureFragmentShader != 0) {
        glDeleteShader(TextureFragmentShader);
        TextureFragmentShader = 0;
    }
    if (TextureProgram != 0) {
        glDeleteProgram(TextureProgram);
        TextureProgram = 0;
    }
}

void CreateTextureBuffers() {
    FreeTextureBuffers();
    // Both buffers are left bound after upload: 32 bytes of vertex data and 8 bytes of indices.
    glGenBuffers(1, &QuadVertexBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, QuadVertexBuffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof(QuadVertices), QuadVertices, GL_STATIC_DRAW);
    glGenBuffers(1, &QuadIndexBuffer);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, QuadIndexBuffer);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof(QuadIndices), QuadIndices, GL_STATIC_DRAW);
}

void FreeTextureBuffers() {
    if (QuadVertexBuffer != 0) {
        glDeleteBuffers(1, &QuadVertexBuffer);
        QuadVertexBuffer = 0;
    }
    if (QuadIndexBuffer != 0) {
        glDeleteBuffers(1, &QuadIndexBuffer);
        QuadIndexBuffer = 0;
    }
}

bool BeginTextureDrawing() {
    // Without its buffers a draw would read the quad's indices and vertices from address 0 of client memory.
    if (TextureProgram == 0 || QuadVertexBuffer == 0 || QuadIndexBuffer == 0) {
        return false;
    }
    glUseProgram(TextureProgram);
    // The sampler reads texture unit 0, so the caller binds its texture there.
    glUniform1i(UniformTexUnit0, 0);
    glBindBuffer(GL_ARRAY_BUFFER, QuadVertexBuffer);
    glEnableVertexAttribArray(0);
    // Two floats per vertex with an 8-byte stride; the null pointer is an offset of 0 into the
    // bound array buffer.
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 2 * sizeof(float), nullptr);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, QuadIndexBuffer);
    glEnableVertexAttribArray(0);
    return true;
}

void EndTextureDrawing() {
    glDisableVertexAttribArray(0);
    glUseProgram(0);
}
