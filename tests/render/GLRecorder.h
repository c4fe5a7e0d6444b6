#pragma once
// A recording stand-in for the OpenGL binding. While a TGLRecorder lives, every GL pointer of
// render/GLBinding.h points at a stand-in that appends the call, as text, to Calls, for example
// "glBindTexture(GL_TEXTURE_2D, 1)". Enumerants print by name, floats with %.9g (exact for singles),
// pointers as "ptr" or "null". Calls without a dedicated stand-in print as "glName(...)".
// Only one recorder may live at a time; the destructor restores the previous pointers.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "render/GLBinding.h"

class TGLRecorder {
public:
    TGLRecorder();
    ~TGLRecorder();
    TGLRecorder(const TGLRecorder&) = delete;
    TGLRecorder& operator=(const TGLRecorder&) = delete;

    static TGLRecorder* Active();
    static std::string Enum(GLenum Value);
    static std::string Float(float Value);

    void Clear() {
        Calls.clear();
        Uniforms.clear();
    }
    // Calls of one function, in order.
    std::vector<std::string> CallsTo(const std::string& Name) const;
    size_t Count(const std::string& Name) const { return CallsTo(Name).size(); }
    void Record(const std::string& Call) { Calls.push_back(Call); }

    std::vector<std::string> Calls;

    struct TUniform4 {
        GLint Location;
        float Values[4];
    };
    std::vector<TUniform4> Uniforms; // every glUniform4f, in order

    // Behaviour of the stand-ins.
    GLuint NextName = 1;            // names handed out by glGen* and glCreate*
    bool FailCreateShader = false;  // glCreateShader gives 0
    bool FailCreateProgram = false; // glCreateProgram gives 0
    GLint CompileStatus = GL_TRUE;
    GLint LinkStatus = GL_TRUE;
    GLint ShaderInfoLogLength = 0; // what GL_INFO_LOG_LENGTH reports
    std::string ShaderInfoLog;     // what glGetShaderInfoLog copies (cut to the buffer)
    GLint ProgramInfoLogLength = 0;
    std::string ProgramInfoLog;
    std::map<std::string, GLint> UniformLocations = {
        {"uColor", 0}, {"uTexRange", 1}, {"uPosRange", 2}, {"uTexUnit0", 3}}; // others give -1

    // State kept for inspection.
    GLint UnpackAlignment = 4;
    std::map<GLenum, std::vector<uint8_t>> BufferData; // last glBufferData per target
    std::vector<std::string> ShaderSources;            // joined sources of every glShaderSource
    struct TTexImage {
        GLint InternalFormat = 0;
        GLsizei Width = 0, Height = 0;
        GLenum Format = 0, Type = 0;
        GLint UnpackAlignment = 4;
        std::vector<uint8_t> Pixels; // as GL would read them with the alignment in force
    };
    std::vector<TTexImage> TexImages; // every glTexImage2D

private:
    std::vector<void*> Saved;
};
