/*
 * Builds and runs OpenGL programs from library shader functions. compile turns a function into a
 * shader, and link joins shaders into a program whose Buffer1 block goes to uniform binding 1.
 * Each pipeline owns its program and one uniform buffer that every call refills with its bytes and
 * binds at 1. Buffer 0 is bound as storage block 0 for compute, or as the buffer texture on unit 0
 * for drawing. All calls use the current context, and afterwards each unbinds what it bound and
 * turns blending off.
 */
#include "GLPipelines.h"

#include "GLBuffer.h"
#include "GLDevice.h"

#include <QOpenGLContext>

namespace {
QOpenGLExtraFunctions* gl()
{
    return QOpenGLContext::currentContext()->extraFunctions();
}

Error pipelineError(const QString& description)
{
    return Error{QStringLiteral("GLPipeline"), 1, description};
}

GLenum shaderType(GLShaderLibrary::Stage stage)
{
    switch (stage) {
    case GLShaderLibrary::Stage::Compute:
        return GL_COMPUTE_SHADER;
    case GLShaderLibrary::Stage::Vertex:
        return GL_VERTEX_SHADER;
    case GLShaderLibrary::Stage::Fragment:
        break;
    }
    return GL_FRAGMENT_SHADER;
}

// Puts `defines` right after the source's #version line.
QByteArray withDefines(const QByteArray& source, const QByteArray& defines)
{
    if (defines.isEmpty())
        return source;
    // A #version line must stay first in GLSL, so the defines go after its newline. For example,
    // "#version 430\nvoid main..." with "#define X 1\n" becomes "#version 430\n#define X 1\nvoid
    // main...". Without a leading #version, or without a newline after it, the defines go in
    // front.
    const qsizetype eol = source.startsWith("#version") ? source.indexOf('\n') : -1;
    if (eol < 0)
        return defines + source;
    return source.left(eol + 1) + defines + source.mid(eol + 1);
}

Result<GLuint> compile(const GLShaderLibrary::Function& function, const QByteArray& defines = {})
{
    auto* f = gl();
    const GLuint shader = f->glCreateShader(shaderType(function.stage));
    const QByteArray source = withDefines(function.source, defines);
    const char* text = source.constData();
    f->glShaderSource(shader, 1, &text, nullptr);
    f->glCompileShader(shader);
    GLint ok = 0;
    f->glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        // The info log is cut to 2047 characters plus its terminator. The failed shader is
        // deleted, so only the error comes back.
        char log[2048] = {};
        f->glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        f->glDeleteShader(shader);
        return pipelineError(function.name + QStringLiteral(": ") + QString::fromUtf8(log).trimmed());
    }
    return shader;
}

Result<GLuint> link(std::initializer_list<GLuint> shaders)
{
    auto* f = gl();
    const GLuint program = f->glCreateProgram();
    for (GLuint s : shaders)
        f->glAttachShader(program, s);
    f->glLinkProgram(program);
    // Deleting the shaders right after linking, whether it succeeded or not, leaves them to be
    // freed together with the program they are attached to.
    for (GLuint s : shaders)
        f->glDeleteShader(s);
    GLint ok = 0;
    f->glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[2048] = {};
        f->glGetProgramInfoLog(program, sizeof log, nullptr, log);
        f->glDeleteProgram(program);
        return pipelineError(QString::fromUtf8(log).trimmed());
    }
    // Each program's Buffer1 block goes to binding 1, where bindBytes puts each call's bytes; a
    // program without the block skips this.
    const GLuint block = f->glGetUniformBlockIndex(program, "Buffer1");
    if (block != GL_INVALID_INDEX)
        f->glUniformBlockBinding(program, block, 1);
    return program;
}

GLuint makeBytesBuffer()
{
    GLuint buffer = 0;
    gl()->glGenBuffers(1, &buffer);
    return buffer;
}

void bindBytes(GLuint buffer, const void* bytes, size_t length)
{
    auto* f = gl();
    f->glBindBuffer(GL_UNIFORM_BUFFER, buffer);
    // The storage is reallocated to each call's length, so calls may pass bytes of different sizes
    // to the same buffer.
    f->glBufferData(GL_UNIFORM_BUFFER, GLsizeiptr(length), bytes, GL_STREAM_DRAW);
    f->glBindBufferBase(GL_UNIFORM_BUFFER, 1, buffer);
}

void release(GLuint& program, GLuint& buffer)
{
    // Without a current context nothing can be deleted here, so the handles are left as they are.
    if (!QOpenGLContext::currentContext())
        return;
    gl()->glDeleteProgram(program);
    gl()->glDeleteBuffers(1, &buffer);
    program = buffer = 0;
}
}

uint32_t GLComputePipeline::maxTotalThreadsPerThreadgroup()
{
    if (!GLDevice::currentContextSupportsCompute())
        return 0;
    GLint value = 0;
    gl()->glGetIntegerv(GL_MAX_COMPUTE_WORK_GROUP_INVOCATIONS, &value);
    return uint32_t(std::max(value, 0));
}

Result<std::shared_ptr<GLComputePipeline>> GLComputePipeline::make(const GLShaderLibrary::Function& function,
                                                                   uint32_t threadgroupWidth)
{
    if (!GLDevice::currentContextSupportsCompute())
        return pipelineError(QStringLiteral("compute functions need OpenGL 4.3"));
    // A requested width of 0 becomes 1, so THREADGROUP_WIDTH is never defined as zero.
    const uint32_t width = std::max<uint32_t>(1, threadgroupWidth);
    auto shader = compile(function, QByteArray("#define THREADGROUP_WIDTH ") + QByteArray::number(width) + '\n');
    if (!shader)
        return shader.error();
    auto program = link({*shader});
    if (!program)
        return program.error();
    auto pipeline = std::make_shared<GLComputePipeline>();
    pipeline->m_program = *program;
    pipeline->m_bytes = makeBytesBuffer();
    pipeline->m_width = width;
    return pipeline;
}

GLComputePipeline::~GLComputePipeline()
{
    release(m_program, m_bytes);
}

void GLComputePipeline::dispatch(GLBuffer& buffer0, const void* bytes1, size_t length, uint32_t groups)
{
    if (groups == 0)
        return;
    auto* f = gl();
    f->glUseProgram(m_program);
    f->glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, buffer0.handle());
    bindBytes(m_bytes, bytes1, length);
    f->glDispatchCompute(groups, 1, 1);
    // The writes must be visible to the buffer texture the drawing reads and to later passes.
    f->glMemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT | GL_SHADER_STORAGE_BARRIER_BIT | GL_BUFFER_UPDATE_BARRIER_BIT);
    f->glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, 0);
    f->glUseProgram(0);
}

Result<std::shared_ptr<GLRenderPipeline>> GLRenderPipeline::make(const GLShaderLibrary::Function& vertex,
                                                                 const GLShaderLibrary::Function& fragment,
                                                                 bool premultipliedBlending)
{
    auto vs = compile(vertex);
    if (!vs)
        return vs.error();
    auto fs = compile(fragment);
    if (!fs) {
        // The vertex shader is deleted here because link, which would delete it, is never reached.
        gl()->glDeleteShader(*vs);
        return fs.error();
    }
    auto program = link({*vs, *fs});
    if (!program)
        return program.error();
    auto* f = gl();
    auto pipeline = std::make_shared<GLRenderPipeline>();
    pipeline->m_program = *program;
    pipeline->m_bytes = makeBytesBuffer();
    pipeline->m_blending = premultipliedBlending;
    f->glGenVertexArrays(1, &pipeline->m_vao);
    f->glUseProgram(*program);
    // Points the buffer0 sampler once at texture unit 0, where drawInstanced binds buffer 0's
    // texture.
    const GLint sampler = f->glGetUniformLocation(*program, "buffer0");
    if (sampler >= 0)
        f->glUniform1i(sampler, 0);
    f->glUseProgram(0);
    return pipeline;
}

GLRenderPipeline::~GLRenderPipeline()
{
    if (QOpenGLContext::currentContext())
        gl()->glDeleteVertexArrays(1, &m_vao);
    release(m_program, m_bytes);
}

void GLRenderPipeline::drawInstanced(GLBuffer& buffer0, const void* bytes1, size_t length, int vertexCount, int instanceCount)
{
    // A count of zero or fewer draws nothing and leaves all state as it was.
    if (instanceCount <= 0)
        return;
    auto* f = gl();
    f->glUseProgram(m_program);
    f->glActiveTexture(GL_TEXTURE0);
    f->glBindTexture(GL_TEXTURE_BUFFER, buffer0.textureHandle());
    bindBytes(m_bytes, bytes1, length);
    if (m_blending) {
        f->glEnable(GL_BLEND);
        f->glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        f->glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    } else {
        f->glDisable(GL_BLEND);
    }
    f->glBindVertexArray(m_vao);
    f->glDrawArraysInstanced(GL_TRIANGLES, 0, vertexCount, instanceCount);
    f->glBindVertexArray(0);
    // Blending is switched off after every draw, so it never carries over into the caller's next
    // drawing.
    f->glDisable(GL_BLEND);
    f->glBindTexture(GL_TEXTURE_BUFFER, 0);
    f->glUseProgram(0);
}
