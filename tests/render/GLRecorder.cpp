#include "tests/render/GLRecorder.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

TGLRecorder* Current = nullptr;

void Rec(const std::string& Call) {
    if (Current) {
        Current->Record(Call);
    }
}

// Formats signed decimals; GLuint, GLenum and GLsizeiptr arguments all fit in long long.
std::string Int(long long Value) {
    return std::to_string(Value);
}
// Only nullness is printed, so recorded text never depends on real addresses.
std::string Ptr(const void* P) {
    return P ? "ptr" : "null";
}

// Stand-in for a function without a dedicated one: records its name, returns zero.
template <typename F> struct TGeneric;
// Matches a function pointer type with the binding's calling convention. Call takes the same
// parameters, so its address can be stored in the slot directly. It returns a value-initialised
// result, for example 0 for GLuint or GL_FALSE for GLboolean.
template <typename R, typename... A> struct TGeneric<R(PLIMBO_GLAPI*)(A...)> {
    // Name is a template argument, so each function gets its own instantiation. It needs a
    // constant array with linkage such as the ones emitted below.
    template <const char* Name> static R PLIMBO_GLAPI Call(A...) {
        Rec(std::string(Name) + "(...)");
        if constexpr (!std::is_void_v<R>) {
            return R{};
        }
    }
};

// For each function in the binding's list, emits a constant such as glClear_Text holding "glClear"
// for TGeneric to take as its template argument.
#define PLIMBO_GL_NAME(Result, Name, Params) constexpr char Name##_Text[] = #Name;
PLIMBO_GL_ALL_FUNCTIONS(PLIMBO_GL_NAME)
#undef PLIMBO_GL_NAME

size_t PixelBytes(GLenum Format, GLenum Type) {
    // Bytes per pixel, used to size the rows of glTexImage2D. Any type other than GL_UNSIGNED_BYTE
    // counts as 2. Bytes give 4 for RGBA, 3 for RGB and 2 for luminance-alpha, while alpha,
    // luminance and unknown formats give 1.
    if (Type != GL_UNSIGNED_BYTE) {
        return 2; // the packed 16-bit types
    }
    switch (Format) {
    case GL_RGBA:
        return 4;
    case GL_RGB:
        return 3;
    case GL_LUMINANCE_ALPHA:
        return 2;
    default:
        return 1;
    }
}

// Hands out consecutive names from NextName. For example, with NextName at 3, glGenBuffers(2)
// fills 3 and 4, records "glGenBuffers(2) -> 3 4" and leaves NextName at 5.
void PLIMBO_GLAPI GenNames(const char* Function, GLsizei N, GLuint* Names) {
    std::string Text = std::string(Function) + "(" + Int(N) + ") ->";
    for (GLsizei I = 0; I < N; I++) {
        Names[I] = Current->NextName++;
        Text += " " + Int(Names[I]);
    }
    Rec(Text);
}

// Joins names with ", ", for example "1, 2"; zero names give an empty string.
std::string NameList(GLsizei N, const GLuint* Names) {
    std::string Text;
    for (GLsizei I = 0; I < N; I++) {
        Text += (I ? ", " : "") + Int(Names[I]);
    }
    return Text;
}

// Mimics a GL info-log query: at most BufSize - 1 characters plus a terminator, with Length
// excluding the terminator. For example, log "abc" with BufSize 2 writes "a\0" and Length 1. A
// missing buffer or a non-positive size writes nothing and reports 0.
void CopyLog(const std::string& Log, GLsizei BufSize, GLsizei* Length, GLchar* Out) {
    GLsizei N = 0;
    if (BufSize > 0 && Out) {
        N = static_cast<GLsizei>(std::min<size_t>(Log.size(), static_cast<size_t>(BufSize - 1)));
        std::memcpy(Out, Log.data(), static_cast<size_t>(N));
        Out[N] = 0;
    }
    if (Length) {
        *Length = N;
    }
}

void InstallStandIns() {
#define PLIMBO_GL_GENERIC(Result, Name, Params) Name = &TGeneric<PFN_##Name>::Call<Name##_Text>;
    PLIMBO_GL_ALL_FUNCTIONS(PLIMBO_GL_GENERIC)
#undef PLIMBO_GL_GENERIC

    glGetError = []() -> GLenum { return GL_NO_ERROR; };
    glViewport = [](GLint X, GLint Y, GLsizei W, GLsizei H) {
        Rec("glViewport(" + Int(X) + ", " + Int(Y) + ", " + Int(W) + ", " + Int(H) + ")");
    };
    glClearColor = [](GLfloat R, GLfloat G, GLfloat B, GLfloat A) {
        Rec("glClearColor(" + TGLRecorder::Float(R) + ", " + TGLRecorder::Float(G) + ", " + TGLRecorder::Float(B) +
            ", " + TGLRecorder::Float(A) + ")");
    };
    // The mask prints as a decimal integer, not by name.
    glClear = [](GLbitfield Mask) { Rec("glClear(" + Int(Mask) + ")"); };
    glEnable = [](GLenum Cap) { Rec("glEnable(" + TGLRecorder::Enum(Cap) + ")"); };
    glDisable = [](GLenum Cap) { Rec("glDisable(" + TGLRecorder::Enum(Cap) + ")"); };
    glBlendFunc = [](GLenum S, GLenum D) {
        Rec("glBlendFunc(" + TGLRecorder::Enum(S) + ", " + TGLRecorder::Enum(D) + ")");
    };
    glPixelStorei = [](GLenum Name, GLint Value) {
        // The alignment is kept so a later glTexImage2D can compute its row stride.
        if (Name == GL_UNPACK_ALIGNMENT) {
            Current->UnpackAlignment = Value;
        }
        Rec("glPixelStorei(" + TGLRecorder::Enum(Name) + ", " + Int(Value) + ")");
    };

    glGenTextures = [](GLsizei N, GLuint* Names) { GenNames("glGenTextures", N, Names); };
    glDeleteTextures = [](GLsizei N, const GLuint* Names) {
        Rec("glDeleteTextures(" + Int(N) + ", " + NameList(N, Names) + ")");
    };
    glBindTexture = [](GLenum Target, GLuint Name) {
        Rec("glBindTexture(" + TGLRecorder::Enum(Target) + ", " + Int(Name) + ")");
    };
    glTexParameteri = [](GLenum Target, GLenum Name, GLint Value) {
        // The value also goes through Enum, so filters and wrap modes print by name and unknown
        // values print as decimals.
        Rec("glTexParameteri(" + TGLRecorder::Enum(Target) + ", " + TGLRecorder::Enum(Name) + ", " +
            TGLRecorder::Enum(static_cast<GLenum>(Value)) + ")");
    };
    glTexImage2D = [](GLenum Target, GLint Level, GLint Internal, GLsizei W, GLsizei H, GLint Border, GLenum Format,
                      GLenum Type, const void* Pixels) {
        TGLRecorder::TTexImage Image;
        Image.InternalFormat = Internal;
        Image.Width = W;
        Image.Height = H;
        Image.Format = Format;
        Image.Type = Type;
        Image.UnpackAlignment = Current->UnpackAlignment;
        // Pixels are copied only for a non-null pointer and a positive size; otherwise the image
        // is recorded with no bytes.
        if (Pixels && W > 0 && H > 0) {
            size_t Row = static_cast<size_t>(W) * PixelBytes(Format, Type);
            size_t Align = static_cast<size_t>(Current->UnpackAlignment > 0 ? Current->UnpackAlignment : 1);
            // Rounds each row up to the alignment; an alignment of 0 or less counts as 1. For
            // example, 3 RGB bytes per pixel at width 3 give Row 9, so alignment 4 gives Stride
            // 12. With height 2 the copy takes 12 + 9 = 21 bytes, because the last row is not
            // padded.
            size_t Stride = (Row + Align - 1) / Align * Align;
            // Reads exactly what a driver would read, so a wrong alignment overruns under ASan.
            const uint8_t* Bytes = static_cast<const uint8_t*>(Pixels);
            Image.Pixels.assign(Bytes, Bytes + Stride * static_cast<size_t>(H - 1) + Row);
        }
        Current->TexImages.push_back(Image);
        Rec("glTexImage2D(" + TGLRecorder::Enum(Target) + ", " + Int(Level) + ", " +
            TGLRecorder::Enum(static_cast<GLenum>(Internal)) + ", " + Int(W) + ", " + Int(H) + ", " + Int(Border) +
            ", " + TGLRecorder::Enum(Format) + ", " + TGLRecorder::Enum(Type) + ", " + Ptr(Pixels) + ")");
    };

    glGenBuffers = [](GLsizei N, GLuint* Names) { GenNames("glGenBuffers", N, Names); };
    glDeleteBuffers = [](GLsizei N, const GLuint* Names) {
        Rec("glDeleteBuffers(" + Int(N) + ", " + NameList(N, Names) + ")");
    };
    glBindBuffer = [](GLenum Target, GLuint Name) {
        Rec("glBindBuffer(" + TGLRecorder::Enum(Target) + ", " + Int(Name) + ")");
    };
    glBufferData = [](GLenum Target, GLsizeiptr Size, const void* Data, GLenum Usage) {
        const uint8_t* Bytes = static_cast<const uint8_t*>(Data);
        // Keeps only the latest upload per target. Null data or a size of 0 or less stores an
        // empty vector.
        Current->BufferData[Target] =
            Data && Size > 0 ? std::vector<uint8_t>(Bytes, Bytes + Size) : std::vector<uint8_t>();
        Rec("glBufferData(" + TGLRecorder::Enum(Target) + ", " + Int(Size) + ", " + Ptr(Data) + ", " +
            TGLRecorder::Enum(Usage) + ")");
    };
    glEnableVertexAttribArray = [](GLuint Index) { Rec("glEnableVertexAttribArray(" + Int(Index) + ")"); };
    glDisableVertexAttribArray = [](GLuint Index) { Rec("glDisableVertexAttribArray(" + Int(Index) + ")"); };
    glVertexAttribPointer = [](GLuint Index, GLint Size, GLenum Type, GLboolean Normalized, GLsizei Stride,
                               const void* Pointer) {
        // The pointer prints as an integer because with a bound buffer it is a byte offset; offset
        // 0 prints "0".
        Rec("glVertexAttribPointer(" + Int(Index) + ", " + Int(Size) + ", " + TGLRecorder::Enum(Type) + ", " +
            Int(Normalized) + ", " + Int(Stride) + ", " + Int(reinterpret_cast<intptr_t>(Pointer)) + ")");
    };
    glDrawElements = [](GLenum Mode, GLsizei N, GLenum Type, const void* Offset) {
        Rec("glDrawElements(" + TGLRecorder::Enum(Mode) + ", " + Int(N) + ", " + TGLRecorder::Enum(Type) + ", " +
            Int(reinterpret_cast<intptr_t>(Offset)) + ")");
    };
    glDrawArrays = [](GLenum Mode, GLint First, GLsizei N) {
        Rec("glDrawArrays(" + TGLRecorder::Enum(Mode) + ", " + Int(First) + ", " + Int(N) + ")");
    };

    glCreateShader = [](GLenum Type) -> GLuint {
        // With FailCreateShader set, the call returns 0 without using up a name, so later names do
        // not shift.
        GLuint Name = Current->FailCreateShader ? 0 : Current->NextName++;
        Rec("glCreateShader(" + TGLRecorder::Enum(Type) + ") -> " + Int(Name));
        return Name;
    };
    glShaderSource = [](GLuint Shader, GLsizei N, const GLchar* const* Strings, const GLint* Lengths) {
        std::string Source;
        for (GLsizei I = 0; I < N; I++) {
            // A null Lengths array or a negative entry means that piece is terminated; the pieces
            // join into one entry per call.
            Source += Lengths && Lengths[I] >= 0 ? std::string(Strings[I], static_cast<size_t>(Lengths[I]))
                                                 : std::string(Strings[I]);
        }
        Current->ShaderSources.push_back(Source);
        Rec("glShaderSource(" + Int(Shader) + ", " + Int(N) + ")");
    };
    glCompileShader = [](GLuint Shader) { Rec("glCompileShader(" + Int(Shader) + ")"); };
    // Only the compile status and the log length have configured answers; any other query writes
    // 0.
    glGetShaderiv = [](GLuint Shader, GLenum Name, GLint* Value) {
        *Value = Name == GL_COMPILE_STATUS    ? Current->CompileStatus
                 : Name == GL_INFO_LOG_LENGTH ? Current->ShaderInfoLogLength
                                              : 0;
        Rec("glGetShaderiv(" + Int(Shader) + ", " + TGLRecorder::Enum(Name) + ")");
    };
    glGetShaderInfoLog = [](GLuint Shader, GLsizei BufSize, GLsizei* Length, GLchar* Log) {
        CopyLog(Current->ShaderInfoLog, BufSize, Length, Log);
        Rec("glGetShaderInfoLog(" + Int(Shader) + ", " + Int(BufSize) + ")");
    };
    glDeleteShader = [](GLuint Shader) { Rec("glDeleteShader(" + Int(Shader) + ")"); };
    glCreateProgram = []() -> GLuint {
        GLuint Name = Current->FailCreateProgram ? 0 : Current->NextName++;
        Rec("glCreateProgram() -> " + Int(Name));
        return Name;
    };
    glAttachShader = [](GLuint Program, GLuint Shader) {
        Rec("glAttachShader(" + Int(Program) + ", " + Int(Shader) + ")");
    };
    glBindAttribLocation = [](GLuint Program, GLuint Index, const GLchar* Name) {
        Rec("glBindAttribLocation(" + Int(Program) + ", " + Int(Index) + ", " + Name + ")");
    };
    glLinkProgram = [](GLuint Program) { Rec("glLinkProgram(" + Int(Program) + ")"); };
    // Only the link status and the log length have configured answers; any other query writes 0.
    glGetProgramiv = [](GLuint Program, GLenum Name, GLint* Value) {
        *Value = Name == GL_LINK_STATUS       ? Current->LinkStatus
                 : Name == GL_INFO_LOG_LENGTH ? Current->ProgramInfoLogLength
                                              : 0;
        Rec("glGetProgramiv(" + Int(Program) + ", " + TGLRecorder::Enum(Name) + ")");
    };
    glGetProgramInfoLog = [](GLuint Program, GLsizei BufSize, GLsizei* Length, GLchar* Log) {
        CopyLog(Current->ProgramInfoLog, BufSize, Length, Log);
        Rec("glGetProgramInfoLog(" + Int(Program) + ", " + Int(BufSize) + ")");
    };
    glGetUniformLocation = [](GLuint Program, const GLchar* Name) -> GLint {
        auto It = Current->UniformLocations.find(Name);
        // A name absent from UniformLocations gives -1, the value GL uses for an unknown uniform.
        GLint Location = It == Current->UniformLocations.end() ? -1 : It->second;
        Rec("glGetUniformLocation(" + Int(Program) + ", " + Name + ") -> " + Int(Location));
        return Location;
    };
    glDeleteProgram = [](GLuint Program) { Rec("glDeleteProgram(" + Int(Program) + ")"); };
    glUseProgram = [](GLuint Program) { Rec("glUseProgram(" + Int(Program) + ")"); };
    glUniform1i = [](GLint Location, GLint V) { Rec("glUniform1i(" + Int(Location) + ", " + Int(V) + ")"); };
    glUniform4f = [](GLint Location, GLfloat A, GLfloat B, GLfloat C, GLfloat D) {
        // The values are also stored as numbers so tests can compare floats without parsing text.
        Current->Uniforms.push_back({Location, {A, B, C, D}});
        Rec("glUniform4f(" + Int(Location) + ", " + TGLRecorder::Float(A) + ", " + TGLRecorder::Float(B) + ", " +
            TGLRecorder::Float(C) + ", " + TGLRecorder::Float(D) + ")");
    };
}

} // namespace

TGLRecorder::TGLRecorder() {
    // Throws before any slot is touched, so the live recorder's saved pointers stay intact.
    if (Current) {
        throw std::logic_error("only one TGLRecorder may live at a time");
    }
    // Saved is filled in set order, then table order; the destructor depends on the same order to
    // put each pointer back in its slot.
    for (TGLFunctionSet Set : {glsCore, glsVersion12, glsVersion13, glsVersion14, glsVersion15, glsVersion20}) {
        const TGLFunctionSlot* Slots = nullptr;
        size_t Count = GetGLFunctionSlots(Set, &Slots);
        for (size_t I = 0; I < Count; I++) {
            Saved.push_back(*Slots[I].Slot);
        }
    }
    Current = this;
    InstallStandIns();
}

TGLRecorder::~TGLRecorder() {
    // Next walks Saved in the same order that the constructor filled it.
    size_t Next = 0;
    for (TGLFunctionSet Set : {glsCore, glsVersion12, glsVersion13, glsVersion14, glsVersion15, glsVersion20}) {
        const TGLFunctionSlot* Slots = nullptr;
        size_t Count = GetGLFunctionSlots(Set, &Slots);
        for (size_t I = 0; I < Count; I++) {
            *Slots[I].Slot = Saved[Next++];
        }
    }
    Current = nullptr;
}

TGLRecorder* TGLRecorder::Active() {
    return Current;
}

std::vector<std::string> TGLRecorder::CallsTo(const std::string& Name) const {
    std::vector<std::string> Result;
    for (const std::string& Call : Calls) {
        // A recorded call matches only when the whole name is followed by '(', so a name that is a
        // prefix of a longer function name does not pick up that function's calls.
        if (Call.compare(0, Name.size(), Name) == 0 && Call.size() > Name.size() && Call[Name.size()] == '(') {
            Result.push_back(Call);
        }
    }
    return Result;
}

std::string TGLRecorder::Float(float Value) {
    char Text[32];
    // Nine significant digits are enough to tell any two floats apart; for example, 0.1f prints as
    // 0.100000001.
    std::snprintf(Text, sizeof(Text), "%.9g", static_cast<double>(Value));
    return Text;
}

std::string TGLRecorder::Enum(GLenum Value) {
    // The table is built once. Values not in it fall back to plain decimal text in the return
    // below.
    static const std::map<GLenum, const char*> Names = {
        {GL_TRIANGLE_STRIP, "GL_TRIANGLE_STRIP"},
        {GL_TRIANGLES, "GL_TRIANGLES"},
        {GL_SRC_ALPHA, "GL_SRC_ALPHA"},
        {GL_ONE_MINUS_SRC_ALPHA, "GL_ONE_MINUS_SRC_ALPHA"},
        {GL_CULL_FACE, "GL_CULL_FACE"},
        {GL_DEPTH_TEST, "GL_DEPTH_TEST"},
        {GL_BLEND, "GL_BLEND"},
        {GL_SCISSOR_TEST, "GL_SCISSOR_TEST"},
        {GL_UNPACK_ALIGNMENT, "GL_UNPACK_ALIGNMENT"},
        {GL_PACK_ALIGNMENT, "GL_PACK_ALIGNMENT"},
        {GL_TEXTURE_2D, "GL_TEXTURE_2D"},
        {GL_UNSIGNED_BYTE, "GL_UNSIGNED_BYTE"},
        {GL_UNSIGNED_SHORT, "GL_UNSIGNED_SHORT"},
        {GL_UNSIGNED_INT, "GL_UNSIGNED_INT"},
        {GL_FLOAT, "GL_FLOAT"},
        {GL_ALPHA, "GL_ALPHA"},
        {GL_RGB, "GL_RGB"},
        {GL_RGBA, "GL_RGBA"},
        {GL_LUMINANCE, "GL_LUMINANCE"},
        {GL_LUMINANCE_ALPHA, "GL_LUMINANCE_ALPHA"},
        {GL_NEAREST, "GL_NEAREST"},
        {GL_LINEAR, "GL_LINEAR"},
        {GL_TEXTURE_MAG_FILTER, "GL_TEXTURE_MAG_FILTER"},
        {GL_TEXTURE_MIN_FILTER, "GL_TEXTURE_MIN_FILTER"},
        {GL_TEXTURE_WRAP_S, "GL_TEXTURE_WRAP_S"},
        {GL_TEXTURE_WRAP_T, "GL_TEXTURE_WRAP_T"},
        {GL_REPEAT, "GL_REPEAT"},
        {GL_CLAMP_TO_EDGE, "GL_CLAMP_TO_EDGE"},
        {GL_UNSIGNED_SHORT_4_4_4_4, "GL_UNSIGNED_SHORT_4_4_4_4"},
        {GL_UNSIGNED_SHORT_5_5_5_1, "GL_UNSIGNED_SHORT_5_5_5_1"},
        {GL_UNSIGNED_SHORT_5_6_5, "GL_UNSIGNED_SHORT_5_6_5"},
        {GL_ARRAY_BUFFER, "GL_ARRAY_BUFFER"},
        {GL_ELEMENT_ARRAY_BUFFER, "GL_ELEMENT_ARRAY_BUFFER"},
        {GL_STATIC_DRAW, "GL_STATIC_DRAW"},
        {GL_DYNAMIC_DRAW, "GL_DYNAMIC_DRAW"},
        {GL_STREAM_DRAW, "GL_STREAM_DRAW"},
        {GL_FRAGMENT_SHADER, "GL_FRAGMENT_SHADER"},
        {GL_VERTEX_SHADER, "GL_VERTEX_SHADER"},
        {GL_COMPILE_STATUS, "GL_COMPILE_STATUS"},
        {GL_LINK_STATUS, "GL_LINK_STATUS"},
        {GL_INFO_LOG_LENGTH, "GL_INFO_LOG_LENGTH"},
    };
    auto It = Names.find(Value);
    return It != Names.end() ? It->second : std::to_string(Value);
}
