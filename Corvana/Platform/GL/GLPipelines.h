#pragma once
#include "Platform/Error.h"
#include "Platform/GL/GLShaderLibrary.h"

#include <QOpenGLExtraFunctions>
#include <cstdint>
#include <memory>

class GLBuffer;

// A compute function ready to run over a one-dimensional grid. Made and used with one context
// (or contexts that share objects) current.
class GLComputePipeline {
public:
    // The most threads a group may have in the current context.
    static uint32_t maxTotalThreadsPerThreadgroup();
    static Result<std::shared_ptr<GLComputePipeline>> make(const GLShaderLibrary::Function& function, uint32_t threadgroupWidth);
    ~GLComputePipeline();

    uint32_t threadgroupWidth() const { return m_width; }
    // Runs `groups` groups with buffer 0 and `length` bytes as block 1; later drawing sees the writes.
    void dispatch(GLBuffer& buffer0, const void* bytes1, size_t length, uint32_t groups);

private:
    GLuint m_program = 0;
    GLuint m_bytes = 0;
    uint32_t m_width = 1;
};

// A vertex and fragment function pair drawing into the bound framebuffer, optionally with
// premultiplied source-over blending (add; one, one minus source alpha).
class GLRenderPipeline {
public:
    static Result<std::shared_ptr<GLRenderPipeline>> make(const GLShaderLibrary::Function& vertex,
                                                         const GLShaderLibrary::Function& fragment,
                                                         bool premultipliedBlending);
    ~GLRenderPipeline();

    // Draws triangles: `vertexCount` vertices for each of `instanceCount` instances, reading
    // buffer 0 and `length` bytes as block 1.
    void drawInstanced(GLBuffer& buffer0, const void* bytes1, size_t length, int vertexCount, int instanceCount);

private:
    GLuint m_program = 0;
    GLuint m_bytes = 0;
    GLuint m_vao = 0;
    bool m_blending = false;
};
