#pragma once
// The program's own OpenGL binding: every GL function is called through a global pointer of the
// GL API's name, resolved at start-up, so that a test can put a recording stand-in in its place.
// The system's <GL/gl.h> declares the same names as functions: a translation unit includes either
// that header or this one, never both.
#include <cstddef>
#include <cstdint>
#include <string>

#if defined(_WIN32)
// Windows GL entry points use the stdcall convention, so the pointer types carry it and a call
// through them matches the callee. On 32-bit x86 the convention decides who pops the arguments.
// Elsewhere the macro is empty and the default convention applies.
#define PLIMBO_GLAPI __stdcall
#else
#define PLIMBO_GLAPI
#endif

using GLenum = unsigned int;
using GLboolean = unsigned char;
using GLbitfield = unsigned int;
using GLvoid = void;
using GLbyte = signed char;
using GLshort = short;
using GLint = int;
using GLsizei = int;
using GLubyte = unsigned char;
using GLushort = unsigned short;
using GLuint = unsigned int;
using GLfloat = float;
using GLclampf = float;
using GLdouble = double;
using GLclampd = double;
using GLchar = char;
using GLsizeiptr = std::ptrdiff_t;
using GLintptr = std::ptrdiff_t;

// Typed as GLboolean to match what glIsEnabled, glIsTexture, glIsBuffer and glUnmapBuffer return
// and what glDepthMask and glColorMask take; the values are the ones OpenGL defines.
constexpr GLboolean GL_FALSE = 0;
constexpr GLboolean GL_TRUE = 1;
// glGetError returns this value when no error flag is set.
constexpr GLenum GL_NO_ERROR = 0;
// Blend factors for glBlendFunc and glBlendFuncSeparate. They are numerically equal to GL_FALSE
// and GL_TRUE but typed GLenum, which is the type those calls take.
constexpr GLenum GL_ZERO = 0;
constexpr GLenum GL_ONE = 1;

// Primitive modes for the mode argument of glDrawArrays, glDrawElements, glDrawRangeElements and
// the multi-draw calls. With 6 vertices, GL_TRIANGLES draws two separate triangles, while
// GL_TRIANGLE_STRIP draws four (one per vertex after the first two).
constexpr GLenum GL_POINTS = 0x0000;
constexpr GLenum GL_LINES = 0x0001;
constexpr GLenum GL_LINE_STRIP = 0x0003;
constexpr GLenum GL_TRIANGLES = 0x0004;
constexpr GLenum GL_TRIANGLE_STRIP = 0x0005;
constexpr GLenum GL_TRIANGLE_FAN = 0x0006;

// Single bits ORed into glClear's mask. For example, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT is
// 0x4100 and clears both buffers in one call.
constexpr GLbitfield GL_DEPTH_BUFFER_BIT = 0x0100;
constexpr GLbitfield GL_STENCIL_BUFFER_BIT = 0x0400;
constexpr GLbitfield GL_COLOR_BUFFER_BIT = 0x4000;

// GL_SRC_ALPHA with GL_ONE_MINUS_SRC_ALPHA in glBlendFunc gives the usual alpha blend: a source
// alpha of 0.25 keeps 75 percent of the destination colour. GL_FUNC_ADD is passed to
// glBlendEquation, which is in the 1.4 set, so that set must be resolved first.
constexpr GLenum GL_SRC_ALPHA = 0x0302;
constexpr GLenum GL_ONE_MINUS_SRC_ALPHA = 0x0303;
constexpr GLenum GL_FUNC_ADD = 0x8006;

// Capabilities for glEnable, glDisable and glIsEnabled.
constexpr GLenum GL_CULL_FACE = 0x0B44;
constexpr GLenum GL_DEPTH_TEST = 0x0B71;
// Query name for glGetIntegerv, which writes four GLints (x, y, width, height), so the destination
// array needs room for four.
constexpr GLenum GL_VIEWPORT = 0x0BA2;
constexpr GLenum GL_BLEND = 0x0BE2;
// When enabled, drawing and glClear are limited to the rectangle last given to glScissor.
constexpr GLenum GL_SCISSOR_TEST = 0x0C11;
// glPixelStorei setting for the row padding of pixel data read from client memory. OpenGL's
// default is 4, so an RGB image 3 pixels wide (9 bytes per row) is read as if each row took 12
// bytes, unless this is set to 1 before the upload.
constexpr GLenum GL_UNPACK_ALIGNMENT = 0x0CF5;
// Applies the same row-padding rule to the rows that glReadPixels and glGetTexImage write into
// client memory.
constexpr GLenum GL_PACK_ALIGNMENT = 0x0D05;
// glGetIntegerv query for the largest width or height the driver accepts for a texture.
constexpr GLenum GL_MAX_TEXTURE_SIZE = 0x0D33;
constexpr GLenum GL_TEXTURE_2D = 0x0DE1;

// Component types for the type argument of pixel transfers, of glDrawElements indices and of
// glVertexAttribPointer. For example, GL_UNSIGNED_SHORT indices take 2 bytes each, so 300 indices
// occupy 600 bytes.
constexpr GLenum GL_BYTE = 0x1400;
constexpr GLenum GL_UNSIGNED_BYTE = 0x1401;
constexpr GLenum GL_SHORT = 0x1402;
constexpr GLenum GL_UNSIGNED_SHORT = 0x1403;
constexpr GLenum GL_INT = 0x1404;
constexpr GLenum GL_UNSIGNED_INT = 0x1405;
constexpr GLenum GL_FLOAT = 0x1406;

// Pixel formats for glTexImage2D, glTexSubImage2D and glReadPixels. With GL_UNSIGNED_BYTE, GL_RGBA
// takes 4 bytes per pixel, GL_RGB 3 and GL_LUMINANCE_ALPHA 2.
constexpr GLenum GL_ALPHA = 0x1906;
constexpr GLenum GL_RGB = 0x1907;
constexpr GLenum GL_RGBA = 0x1908;
constexpr GLenum GL_LUMINANCE = 0x1909;
constexpr GLenum GL_LUMINANCE_ALPHA = 0x190A;

// Names for glGetString, which returns a null-terminated GLubyte string. GL_EXTENSIONS gives the
// extension names separated by spaces, and GL_SHADING_LANGUAGE_VERSION below is queried the same
// way.
constexpr GLenum GL_VENDOR = 0x1F00;
constexpr GLenum GL_RENDERER = 0x1F01;
constexpr GLenum GL_VERSION = 0x1F02;
constexpr GLenum GL_EXTENSIONS = 0x1F03;

// Parameter names and values for glTexParameteri. GL_NEAREST and GL_LINEAR are filter values for
// the two filter names, and GL_REPEAT and GL_CLAMP_TO_EDGE are values for the two wrap names.
constexpr GLenum GL_NEAREST = 0x2600;
constexpr GLenum GL_LINEAR = 0x2601;
constexpr GLenum GL_TEXTURE_MAG_FILTER = 0x2800;
constexpr GLenum GL_TEXTURE_MIN_FILTER = 0x2801;
constexpr GLenum GL_TEXTURE_WRAP_S = 0x2802;
constexpr GLenum GL_TEXTURE_WRAP_T = 0x2803;
constexpr GLenum GL_REPEAT = 0x2901;

// Packed types in which one 16-bit value holds a whole pixel: 4_4_4_4 and 5_5_5_1 go with GL_RGBA,
// and 5_6_5 goes with GL_RGB. The digits give the bits per component, and each group adds up to
// 16.
constexpr GLenum GL_UNSIGNED_SHORT_4_4_4_4 = 0x8033;
constexpr GLenum GL_UNSIGNED_SHORT_5_5_5_1 = 0x8034;
// glGetIntegerv query for the texture currently bound to GL_TEXTURE_2D on the active unit.
constexpr GLenum GL_TEXTURE_BINDING_2D = 0x8069;
constexpr GLenum GL_CLAMP_TO_EDGE = 0x812F;
constexpr GLenum GL_UNSIGNED_SHORT_5_6_5 = 0x8363;
// Texture units are numbered from this value, so glActiveTexture(GL_TEXTURE0 + 2) selects unit 2
// (0x84C2). Reading GL_ACTIVE_TEXTURE through glGetIntegerv gives back that same enum value, not a
// plain index.
constexpr GLenum GL_TEXTURE0 = 0x84C0;
constexpr GLenum GL_ACTIVE_TEXTURE = 0x84E0;

// Buffer targets for glBindBuffer, glBufferData and glMapBuffer, followed by the glGetIntegerv
// queries that return the buffer name bound to each target.
constexpr GLenum GL_ARRAY_BUFFER = 0x8892;
constexpr GLenum GL_ELEMENT_ARRAY_BUFFER = 0x8893;
constexpr GLenum GL_ARRAY_BUFFER_BINDING = 0x8894;
constexpr GLenum GL_ELEMENT_ARRAY_BUFFER_BINDING = 0x8895;
// Access modes for glMapBuffer, stating whether the returned pointer is to be read from or written
// to.
constexpr GLenum GL_READ_ONLY = 0x88B8;
constexpr GLenum GL_WRITE_ONLY = 0x88B9;
// Usage hints for glBufferData. The driver may choose where to store the data by them, but they do
// not limit which buffer calls may follow.
constexpr GLenum GL_STREAM_DRAW = 0x88E0;
constexpr GLenum GL_STATIC_DRAW = 0x88E4;
constexpr GLenum GL_DYNAMIC_DRAW = 0x88E8;

// Shader types for glCreateShader.
constexpr GLenum GL_FRAGMENT_SHADER = 0x8B30;
constexpr GLenum GL_VERTEX_SHADER = 0x8B31;
// GL_COMPILE_STATUS goes to glGetShaderiv and GL_LINK_STATUS to glGetProgramiv; each writes
// GL_TRUE or GL_FALSE into a GLint. GL_INFO_LOG_LENGTH counts the terminating null, so a
// 10-character log reports 11 and 0 means there is no log.
constexpr GLenum GL_COMPILE_STATUS = 0x8B81;
constexpr GLenum GL_LINK_STATUS = 0x8B82;
constexpr GLenum GL_INFO_LOG_LENGTH = 0x8B84;
constexpr GLenum GL_SHADING_LANGUAGE_VERSION = 0x8B8C;
// glGetIntegerv query for the program made current by glUseProgram; it reads 0 when none is
// current.
constexpr GLenum GL_CURRENT_PROGRAM = 0x8B8D;

// Each list holds X(result type, name, parameter list) for one version's entry points.

// OpenGL 1.0 and 1.1, resolved by name from the system library.
#define PLIMBO_GL_CORE_FUNCTIONS(X)                                                                                    \
    X(void, glCullFace, (GLenum mode))                                                                                 \
    X(void, glFrontFace, (GLenum mode))                                                                                \
    X(void, glHint, (GLenum target, GLenum mode))                                                                      \
    X(void, glLineWidth, (GLfloat width))                                                                              \
    X(void, glPointSize, (GLfloat size))                                                                               \
    X(void, glPolygonMode, (GLenum face, GLenum mode))                                                                 \
    X(void, glScissor, (GLint x, GLint y, GLsizei width, GLsizei height))                                              \
    X(void, glTexParameterf, (GLenum target, GLenum pname, GLfloat param))                                             \
    X(void, glTexParameterfv, (GLenum target, GLenum pname, const GLfloat* params))                                    \
    X(void, glTexParameteri, (GLenum target, GLenum pname, GLint param))                                               \
    X(void, glTexParameteriv, (GLenum target, GLenum pname, const GLint* params))                                      \
    X(void, glTexImage1D,                                                                                              \
      (GLenum target, GLint level, GLint internalformat, GLsizei width, GLint border, GLenum format, GLenum type,      \
       const void* pixels))                                                                                            \
    X(void, glTexImage2D,                                                                                              \
      (GLenum target, GLint level, GLint internalformat, GLsizei width, GLsizei height, GLint border, GLenum format,   \
       GLenum type, const void* pixels))                                                                               \
    X(void, glDrawBuffer, (GLenum buf))                                                                                \
    X(void, glClear, (GLbitfield mask))                                                                                \
    X(void, glClearColor, (GLfloat red, GLfloat green, GLfloat blue, GLfloat alpha))                                   \
    X(void, glClearStencil, (GLint s))                                                                                 \
    X(void, glClearDepth, (GLdouble depth))                                                                            \
    X(void, glStencilMask, (GLuint mask))                                                                              \
    X(void, glColorMask, (GLboolean red, GLboolean green, GLboolean blue, GLboolean alpha))                            \
    X(void, glDepthMask, (GLboolean flag))                                                                             \
    X(void, glDisable, (GLenum cap))                                                                                   \
    X(void, glEnable, (GLenum cap))                                                                                    \
    X(void, glFinish, (void))                                                                                          \
    X(void, glFlush, (void))                                                                                           \
    X(void, glBlendFunc, (GLenum sfactor, GLenum dfactor))                                                             \
    X(void, glLogicOp, (GLenum opcode))                                                                                \
    X(void, glStencilFunc, (GLenum func, GLint ref, GLuint mask))                                                      \
    X(void, glStencilOp, (GLenum fail, GLenum zfail, GLenum zpass))                                                    \
    X(void, glDepthFunc, (GLenum func))                                                                                \
    X(void, glPixelStoref, (GLenum pname, GLfloat param))                                                              \
    X(void, glPixelStorei, (GLenum pname, GLint param))                                                                \
    X(void, glReadBuffer, (GLenum src))                                                                                \
    X(void, glReadPixels, (GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type, void* pixels)) \
    X(void, glGetBooleanv, (GLenum pname, GLboolean * data))                                                           \
    X(void, glGetDoublev, (GLenum pname, GLdouble * data))                                                             \
    X(GLenum, glGetError, (void))                                                                                      \
    X(void, glGetFloatv, (GLenum pname, GLfloat * data))                                                               \
    X(void, glGetIntegerv, (GLenum pname, GLint * data))                                                               \
    X(const GLubyte*, glGetString, (GLenum name))                                                                      \
    X(void, glGetTexImage, (GLenum target, GLint level, GLenum format, GLenum type, void* pixels))                     \
    X(void, glGetTexParameterfv, (GLenum target, GLenum pname, GLfloat * params))                                      \
    X(void, glGetTexParameteriv, (GLenum target, GLenum pname, GLint * params))                                        \
    X(void, glGetTexLevelParameterfv, (GLenum target, GLint level, GLenum pname, GLfloat * params))                    \
    X(void, glGetTexLevelParameteriv, (GLenum target, GLint level, GLenum pname, GLint * params))                      \
    X(GLboolean, glIsEnabled, (GLenum cap))                                                                            \
    X(void, glDepthRange, (GLdouble n, GLdouble f))                                                                    \
    X(void, glViewport, (GLint x, GLint y, GLsizei width, GLsizei height))                                             \
    X(void, glDrawArrays, (GLenum mode, GLint first, GLsizei count))                                                   \
    X(void, glDrawElements, (GLenum mode, GLsizei count, GLenum type, const void* indices))                            \
    X(void, glPolygonOffset, (GLfloat factor, GLfloat units))                                                          \
    X(void, glCopyTexImage1D,                                                                                          \
      (GLenum target, GLint level, GLenum internalformat, GLint x, GLint y, GLsizei width, GLint border))              \
    X(void, glCopyTexImage2D,                                                                                          \
      (GLenum target, GLint level, GLenum internalformat, GLint x, GLint y, GLsizei width, GLsizei height,             \
       GLint border))                                                                                                  \
    X(void, glCopyTexSubImage1D, (GLenum target, GLint level, GLint xoffset, GLint x, GLint y, GLsizei width))         \
    X(void, glCopyTexSubImage2D,                                                                                       \
      (GLenum target, GLint level, GLint xoffset, GLint yoffset, GLint x, GLint y, GLsizei width, GLsizei height))     \
    X(void, glTexSubImage1D,                                                                                           \
      (GLenum target, GLint level, GLint xoffset, GLsizei width, GLenum format, GLenum type, const void* pixels))      \
    X(void, glTexSubImage2D,                                                                                           \
      (GLenum target, GLint level, GLint xoffset, GLint yoffset, GLsizei width, GLsizei height, GLenum format,         \
       GLenum type, const void* pixels))                                                                               \
    X(void, glBindTexture, (GLenum target, GLuint texture))                                                            \
    X(void, glDeleteTextures, (GLsizei n, const GLuint* textures))                                                     \
    X(void, glGenTextures, (GLsizei n, GLuint * textures))                                                             \
    X(GLboolean, glIsTexture, (GLuint texture))

// Version 1.2 entry points, resolved only by ResolveGLFunctionSet with glsVersion12. If the
// resolver returns null for any one of these names, the call returns false with that name in
// Missing.
#define PLIMBO_GL_12_FUNCTIONS(X)                                                                                      \
    X(void, glDrawRangeElements,                                                                                       \
      (GLenum mode, GLuint start, GLuint end, GLsizei count, GLenum type, const void* indices))                        \
    X(void, glTexImage3D,                                                                                              \
      (GLenum target, GLint level, GLint internalformat, GLsizei width, GLsizei height, GLsizei depth, GLint border,   \
       GLenum format, GLenum type, const void* pixels))                                                                \
    X(void, glTexSubImage3D,                                                                                           \
      (GLenum target, GLint level, GLint xoffset, GLint yoffset, GLint zoffset, GLsizei width, GLsizei height,         \
       GLsizei depth, GLenum format, GLenum type, const void* pixels))                                                 \
    X(void, glCopyTexSubImage3D,                                                                                       \
      (GLenum target, GLint level, GLint xoffset, GLint yoffset, GLint zoffset, GLint x, GLint y, GLsizei width,       \
       GLsizei height))

// 1.3 adds glActiveTexture, which takes GL_TEXTURE0 plus a unit number, and the compressed-texture
// uploads. Their imageSize argument is the byte count of the compressed data, not a pixel count.
#define PLIMBO_GL_13_FUNCTIONS(X)                                                                                      \
    X(void, glActiveTexture, (GLenum texture))                                                                         \
    X(void, glSampleCoverage, (GLfloat value, GLboolean invert))                                                       \
    X(void, glCompressedTexImage3D,                                                                                    \
      (GLenum target, GLint level, GLenum internalformat, GLsizei width, GLsizei height, GLsizei depth, GLint border,  \
       GLsizei imageSize, const void* data))                                                                           \
    X(void, glCompressedTexImage2D,                                                                                    \
      (GLenum target, GLint level, GLenum internalformat, GLsizei width, GLsizei height, GLint border,                 \
       GLsizei imageSize, const void* data))                                                                           \
    X(void, glCompressedTexImage1D,                                                                                    \
      (GLenum target, GLint level, GLenum internalformat, GLsizei width, GLint border, GLsizei imageSize,              \
       const void* data))                                                                                              \
    X(void, glCompressedTexSubImage3D,                                                                                 \
      (GLenum target, GLint level, GLint xoffset, GLint yoffset, GLint zoffset, GLsizei width, GLsizei height,         \
       GLsizei depth, GLenum format, GLsizei imageSize, const void* data))                                             \
    X(void, glCompressedTexSubImage2D,                                                                                 \
      (GLenum target, GLint level, GLint xoffset, GLint yoffset, GLsizei width, GLsizei height, GLenum format,         \
       GLsizei imageSize, const void* data))                                                                           \
    X(void, glCompressedTexSubImage1D,                                                                                 \
      (GLenum target, GLint level, GLint xoffset, GLsizei width, GLenum format, GLsizei imageSize, const void* data))  \
    X(void, glGetCompressedTexImage, (GLenum target, GLint level, void* img))

// 1.4 adds separate RGB and alpha blend factors, glBlendEquation (which takes GL_FUNC_ADD among
// others) and the multi-draw calls. The multi-draw calls read drawcount parallel entries from
// their first/count or count/indices arrays.
#define PLIMBO_GL_14_FUNCTIONS(X)                                                                                      \
    X(void, glBlendFuncSeparate, (GLenum sfactorRGB, GLenum dfactorRGB, GLenum sfactorAlpha, GLenum dfactorAlpha))     \
    X(void, glMultiDrawArrays, (GLenum mode, const GLint* first, const GLsizei* count, GLsizei drawcount))             \
    X(void, glMultiDrawElements,                                                                                       \
      (GLenum mode, const GLsizei* count, GLenum type, const void* const* indices, GLsizei drawcount))                 \
    X(void, glPointParameterf, (GLenum pname, GLfloat param))                                                          \
    X(void, glPointParameterfv, (GLenum pname, const GLfloat* params))                                                 \
    X(void, glPointParameteri, (GLenum pname, GLint param))                                                            \
    X(void, glPointParameteriv, (GLenum pname, const GLint* params))                                                   \
    X(void, glBlendColor, (GLfloat red, GLfloat green, GLfloat blue, GLfloat alpha))                                   \
    X(void, glBlendEquation, (GLenum mode))

// 1.5 brings buffer objects and queries. glMapBuffer returns a pointer that stays valid only until
// glUnmapBuffer for the same target. glUnmapBuffer returns GL_FALSE when the buffer's contents
// were lost while mapped, and then the data has to be uploaded again.
#define PLIMBO_GL_15_FUNCTIONS(X)                                                                                      \
    X(void, glGenQueries, (GLsizei n, GLuint * ids))                                                                   \
    X(void, glDeleteQueries, (GLsizei n, const GLuint* ids))                                                           \
    X(GLboolean, glIsQuery, (GLuint id))                                                                               \
    X(void, glBeginQuery, (GLenum target, GLuint id))                                                                  \
    X(void, glEndQuery, (GLenum target))                                                                               \
    X(void, glGetQueryiv, (GLenum target, GLenum pname, GLint * params))                                               \
    X(void, glGetQueryObjectiv, (GLuint id, GLenum pname, GLint * params))                                             \
    X(void, glGetQueryObjectuiv, (GLuint id, GLenum pname, GLuint * params))                                           \
    X(void, glBindBuffer, (GLenum target, GLuint buffer))                                                              \
    X(void, glDeleteBuffers, (GLsizei n, const GLuint* buffers))                                                       \
    X(void, glGenBuffers, (GLsizei n, GLuint * buffers))                                                               \
    X(GLboolean, glIsBuffer, (GLuint buffer))                                                                          \
    X(void, glBufferData, (GLenum target, GLsizeiptr size, const void* data, GLenum usage))                            \
    X(void, glBufferSubData, (GLenum target, GLintptr offset, GLsizeiptr size, const void* data))                      \
    X(void, glGetBufferSubData, (GLenum target, GLintptr offset, GLsizeiptr size, void* data))                         \
    X(void*, glMapBuffer, (GLenum target, GLenum access))                                                              \
    X(GLboolean, glUnmapBuffer, (GLenum target))                                                                       \
    X(void, glGetBufferParameteriv, (GLenum target, GLenum pname, GLint * params))                                     \
    X(void, glGetBufferPointerv, (GLenum target, GLenum pname, void** params))

// 2.0 brings shaders and programs. glGetAttribLocation and glGetUniformLocation return GLint
// rather than GLuint because -1 marks a name that is not active in the linked program, and a
// glUniform call with location -1 is ignored. The matrix uniforms read count matrices of 4, 9 or
// 16 floats each.
#define PLIMBO_GL_20_FUNCTIONS(X)                                                                                      \
    X(void, glBlendEquationSeparate, (GLenum modeRGB, GLenum modeAlpha))                                               \
    X(void, glDrawBuffers, (GLsizei n, const GLenum* bufs))                                                            \
    X(void, glStencilOpSeparate, (GLenum face, GLenum sfail, GLenum dpfail, GLenum dppass))                            \
    X(void, glStencilFuncSeparate, (GLenum face, GLenum func, GLint ref, GLuint mask))                                 \
    X(void, glStencilMaskSeparate, (GLenum face, GLuint mask))                                                         \
    X(void, glAttachShader, (GLuint program, GLuint shader))                                                           \
    X(void, glBindAttribLocation, (GLuint program, GLuint index, const GLchar* name))                                  \
    X(void, glCompileShader, (GLuint shader))                                                                          \
    X(GLuint, glCreateProgram, (void))                                                                                 \
    X(GLuint, glCreateShader, (GLenum type))                                                                           \
    X(void, glDeleteProgram, (GLuint program))                                                                         \
    X(void, glDeleteShader, (GLuint shader))                                                                           \
    X(void, glDetachShader, (GLuint program, GLuint shader))                                                           \
    X(void, glDisableVertexAttribArray, (GLuint index))                                                                \
    X(void, glEnableVertexAttribArray, (GLuint index))                                                                 \
    X(void, glGetActiveAttrib,                                                                                         \
      (GLuint program, GLuint index, GLsizei bufSize, GLsizei * length, GLint * size, GLenum * type, GLchar * name))   \
    X(void, glGetActiveUniform,                                                                                        \
      (GLuint program, GLuint index, GLsizei bufSize, GLsizei * length, GLint * size, GLenum * type, GLchar * name))   \
    X(void, glGetAttachedShaders, (GLuint program, GLsizei maxCount, GLsizei * count, GLuint * shaders))               \
    X(GLint, glGetAttribLocation, (GLuint program, const GLchar* name))                                                \
    X(void, glGetProgramiv, (GLuint program, GLenum pname, GLint * params))                                            \
    X(void, glGetProgramInfoLog, (GLuint program, GLsizei bufSize, GLsizei * length, GLchar * infoLog))                \
    X(void, glGetShaderiv, (GLuint shader, GLenum pname, GLint * params))                                              \
    X(void, glGetShaderInfoLog, (GLuint shader, GLsizei bufSize, GLsizei * length, GLchar * infoLog))                  \
    X(void, glGetShaderSource, (GLuint shader, GLsizei bufSize, GLsizei * length, GLchar * source))                    \
    X(GLint, glGetUniformLocation, (GLuint program, const GLchar* name))                                               \
    X(void, glGetUniformfv, (GLuint program, GLint location, GLfloat * params))                                        \
    X(void, glGetUniformiv, (GLuint program, GLint location, GLint * params))                                          \
    X(void, glGetVertexAttribdv, (GLuint index, GLenum pname, GLdouble * params))                                      \
    X(void, glGetVertexAttribfv, (GLuint index, GLenum pname, GLfloat * params))                                       \
    X(void, glGetVertexAttribiv, (GLuint index, GLenum pname, GLint * params))                                         \
    X(void, glGetVertexAttribPointerv, (GLuint index, GLenum pname, void** pointer))                                   \
    X(GLboolean, glIsProgram, (GLuint program))                                                                        \
    X(GLboolean, glIsShader, (GLuint shader))                                                                          \
    X(void, glLinkProgram, (GLuint program))                                                                           \
    X(void, glShaderSource, (GLuint shader, GLsizei count, const GLchar* const* string, const GLint* length))          \
    X(void, glUseProgram, (GLuint program))                                                                            \
    X(void, glUniform1f, (GLint location, GLfloat v0))                                                                 \
    X(void, glUniform2f, (GLint location, GLfloat v0, GLfloat v1))                                                     \
    X(void, glUniform3f, (GLint location, GLfloat v0, GLfloat v1, GLfloat v2))                                         \
    X(void, glUniform4f, (GLint location, GLfloat v0, GLfloat v1, GLfloat v2, GLfloat v3))                             \
    X(void, glUniform1i, (GLint location, GLint v0))                                                                   \
    X(void, glUniform2i, (GLint location, GLint v0, GLint v1))                                                         \
    X(void, glUniform3i, (GLint location, GLint v0, GLint v1, GLint v2))                                               \
    X(void, glUniform4i, (GLint location, GLint v0, GLint v1, GLint v2, GLint v3))                                     \
    X(void, glUniform1fv, (GLint location, GLsizei count, const GLfloat* value))                                       \
    X(void, glUniform2fv, (GLint location, GLsizei count, const GLfloat* value))                                       \
    X(void, glUniform3fv, (GLint location, GLsizei count, const GLfloat* value))                                       \
    X(void, glUniform4fv, (GLint location, GLsizei count, const GLfloat* value))                                       \
    X(void, glUniform1iv, (GLint location, GLsizei count, const GLint* value))                                         \
    X(void, glUniform2iv, (GLint location, GLsizei count, const GLint* value))                                         \
    X(void, glUniform3iv, (GLint location, GLsizei count, const GLint* value))                                         \
    X(void, glUniform4iv, (GLint location, GLsizei count, const GLint* value))                                         \
    X(void, glUniformMatrix2fv, (GLint location, GLsizei count, GLboolean transpose, const GLfloat* value))            \
    X(void, glUniformMatrix3fv, (GLint location, GLsizei count, GLboolean transpose, const GLfloat* value))            \
    X(void, glUniformMatrix4fv, (GLint location, GLsizei count, GLboolean transpose, const GLfloat* value))            \
    X(void, glValidateProgram, (GLuint program))                                                                       \
    X(void, glVertexAttrib1f, (GLuint index, GLfloat x))                                                               \
    X(void, glVertexAttrib2f, (GLuint index, GLfloat x, GLfloat y))                                                    \
    X(void, glVertexAttrib3f, (GLuint index, GLfloat x, GLfloat y, GLfloat z))                                         \
    X(void, glVertexAttrib4f, (GLuint index, GLfloat x, GLfloat y, GLfloat z, GLfloat w))                              \
    X(void, glVertexAttrib1fv, (GLuint index, const GLfloat* v))                                                       \
    X(void, glVertexAttrib2fv, (GLuint index, const GLfloat* v))                                                       \
    X(void, glVertexAttrib3fv, (GLuint index, const GLfloat* v))                                                       \
    X(void, glVertexAttrib4fv, (GLuint index, const GLfloat* v))                                                       \
    X(void, glVertexAttribPointer,                                                                                     \
      (GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride, const void* pointer))

// Concatenates the six lists in the order of TGLFunctionSet. Code that must cover every entry
// point expands this one macro, so an entry added to a version list is declared here and defined
// in GLBinding.cpp with no other edit, and it also joins that version's slot table. A name listed
// in two lists would have its pointer defined twice.
#define PLIMBO_GL_ALL_FUNCTIONS(X)                                                                                     \
    PLIMBO_GL_CORE_FUNCTIONS(X)                                                                                        \
    PLIMBO_GL_12_FUNCTIONS(X)                                                                                          \
    PLIMBO_GL_13_FUNCTIONS(X)                                                                                          \
    PLIMBO_GL_14_FUNCTIONS(X)                                                                                          \
    PLIMBO_GL_15_FUNCTIONS(X)                                                                                          \
    PLIMBO_GL_20_FUNCTIONS(X)

// PFN_glClear and so on: the pointer types; glClear and so on: the pointers, null until resolved.
#define PLIMBO_GL_DECLARE(Result, Name, Params)                                                                        \
    using PFN_##Name = Result(PLIMBO_GLAPI*) Params;                                                                   \
    extern PFN_##Name Name;
// For example, X(void, glClear, (GLbitfield mask)) becomes using PFN_glClear =
// void(PLIMBO_GLAPI*)(GLbitfield mask); extern PFN_glClear glClear;. As a result,
// glClear(GL_COLOR_BUFFER_BIT) reads as an ordinary call but goes through the pointer, so it must
// not run before the set holding glClear has been resolved.
PLIMBO_GL_ALL_FUNCTIONS(PLIMBO_GL_DECLARE)
#undef PLIMBO_GL_DECLARE

// The entry-point sets, resolved one after the other.
enum TGLFunctionSet : int32_t { glsCore, glsVersion12, glsVersion13, glsVersion14, glsVersion15, glsVersion20 };

// Looks an entry point up by name; null when it is missing.
using TGLProcResolver = void* (*)(const char* Name, void* Context);

// Resolves every entry point of one set in list order and stops at the first missing one, whose
// name lands in Missing (when given) with the result false. Pointers of the set already resolved
// keep their values.
bool ResolveGLFunctionSet(TGLFunctionSet Set, TGLProcResolver Resolve, void* Context, std::string* Missing);
// Sets every pointer of one set, or of all sets, back to null.
void ClearGLFunctionSet(TGLFunctionSet Set);
void ClearGLFunctions();

// Name and address of each pointer of a set, for stand-ins that fill them by name.
struct TGLFunctionSlot {
    // The entry point's name exactly as written in its list, for example "glClear". It is a string
    // literal, so it stays valid for the whole run, and it is the name the resolver receives.
    const char* Name;
    void** Slot;
};
// Number of slots of a set; Slots (when not null) points at them.
size_t GetGLFunctionSlots(TGLFunctionSet Set, const TGLFunctionSlot** Slots);
