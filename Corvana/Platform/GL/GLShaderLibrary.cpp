/*
 * Keeps named shader functions in one process-wide map guarded by a mutex. Adding a name again
 * replaces its function, and a lookup returns a copy or nothing.
 */
#include "GLShaderLibrary.h"

GLShaderLibrary& GLShaderLibrary::defaultLibrary()
{
    static GLShaderLibrary library;
    return library;
}

void GLShaderLibrary::add(const QString& name, Stage stage, const QByteArray& source)
{
    QMutexLocker lock(&m_mutex);
    m_functions[name] = Function{name, stage, source};
}

std::optional<GLShaderLibrary::Function> GLShaderLibrary::function(const QString& name) const
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_functions.find(name);
    if (it == m_functions.end())
        return std::nullopt;
    return it->second;
}
