/*
 * Wraps one OpenGL buffer object and a buffer texture over the same storage. The constructor fills
 * the buffer and attaches it as RGBA32F texels, read maps it back into memory, and write
 * overwrites its start. Every call uses the current context's functions, so a context that owns or
 * shares these objects must be current.
 */
#include "GLBuffer.h"

#include "GLDevice.h"

#include <QOpenGLContext>
#include <algorithm>
#include <cstring>

namespace {
QOpenGLExtraFunctions* gl()
{
    return QOpenGLContext::currentContext()->extraFunctions();
}
}

GLBuffer::GLBuffer(const void* data, size_t length) : m_length(length)
{
    auto* f = gl();
    f->glGenBuffers(1, &m_buffer);
    f->glBindBuffer(GL_ARRAY_BUFFER, m_buffer);
    f->glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(length), data, GL_DYNAMIC_DRAW);
    f->glBindBuffer(GL_ARRAY_BUFFER, 0);
    f->glGenTextures(1, &m_texture);
    f->glBindTexture(GL_TEXTURE_BUFFER, m_texture);
    // The texture reads the storage as four floats per 16-byte texel, matching the samplerBuffer
    // convention that vertex functions use.
    f->glTexBuffer(GL_TEXTURE_BUFFER, GL_RGBA32F, m_buffer);
    f->glBindTexture(GL_TEXTURE_BUFFER, 0);
}

GLBuffer::~GLBuffer()
{
    if (!QOpenGLContext::currentContext())
        return; // the context is gone and took its objects with it
    auto* f = gl();
    f->glDeleteTextures(1, &m_texture);
    f->glDeleteBuffers(1, &m_buffer);
}

bool GLBuffer::read(void* out, size_t length) const
{
    auto* f = gl();
    // Compute writes reach the buffer through shader storage, so they must be made visible before
    // mapping. The barrier call is made only where compute is supported.
    if (GLDevice::currentContextSupportsCompute())
        f->glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    f->glBindBuffer(GL_ARRAY_BUFFER, m_buffer);
    // Both the map and the copy are clipped to the buffer's own length: asking for 64 bytes of a
    // 48-byte buffer copies 48 and leaves the rest of out untouched.
    const void* mapped = f->glMapBufferRange(GL_ARRAY_BUFFER, 0, GLsizeiptr(std::min(length, m_length)), GL_MAP_READ_BIT);
    if (mapped)
        std::memcpy(out, mapped, std::min(length, m_length));
    if (mapped)
        f->glUnmapBuffer(GL_ARRAY_BUFFER);
    f->glBindBuffer(GL_ARRAY_BUFFER, 0);
    return mapped != nullptr;
}

void GLBuffer::write(const void* data, size_t length)
{
    auto* f = gl();
    f->glBindBuffer(GL_ARRAY_BUFFER, m_buffer);
    f->glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(std::min(length, m_length)), data);
    f->glBindBuffer(GL_ARRAY_BUFFER, 0);
}
