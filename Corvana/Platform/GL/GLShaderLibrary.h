#pragma once
#include <QByteArray>
#include <QMutex>
#include <QString>
#include <map>
#include <optional>

// The program's library of named shader functions (GLSL sources), filled by the code that owns
// them and read when pipelines are built.
//
// Binding conventions, so that pipelines can bind by index: a compute function reads and writes
// buffer 0 as the shader storage block at binding 0; a vertex function reads buffer 0 through
// `uniform samplerBuffer buffer0` (one RGBA32F texel per 16 bytes); both receive the per-call
// bytes as the std140 uniform block named `Buffer1`. A compute source may use THREADGROUP_WIDTH,
// defined by the pipeline.
class GLShaderLibrary {
public:
    enum class Stage { Compute, Vertex, Fragment };
    struct Function {
        QString name;
        Stage stage;
        QByteArray source;
    };

    static GLShaderLibrary& defaultLibrary();

    void add(const QString& name, Stage stage, const QByteArray& source);
    std::optional<Function> function(const QString& name) const;

private:
    GLShaderLibrary() = default;
    mutable QMutex m_mutex;
    std::map<QString, Function> m_functions;
};
