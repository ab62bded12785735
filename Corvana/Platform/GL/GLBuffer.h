#pragma once
#include <QOpenGLExtraFunctions>
#include <cstddef>

// A buffer in graphics memory that compute functions write in place and vertex functions read as
// a buffer texture. Made, used and destroyed with the same (or a sharing) context current.
class GLBuffer {
public:
    GLBuffer(const void* data, size_t length);
    ~GLBuffer();
    GLBuffer(const GLBuffer&) = delete;
    GLBuffer& operator=(const GLBuffer&) = delete;

    size_t length() const { return m_length; }
    GLuint handle() const { return m_buffer; }
    GLuint textureHandle() const { return m_texture; }

    // Copies the buffer's current contents out (waits for the graphics work that writes it).
    bool read(void* out, size_t length) const;
    // Replaces the first `length` bytes.
    void write(const void* data, size_t length);

private:
    size_t m_length = 0;
    GLuint m_buffer = 0;
    GLuint m_texture = 0;
};
