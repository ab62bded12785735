#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <map>
#include <optional>

// A fresh HOME and XDG folders for one test, restored when it ends.
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    QString path() const { return m_dir.path(); }
    QString dataHome() const { return m_dir.path() + QStringLiteral("/data"); }
    QString configHome() const { return m_dir.path() + QStringLiteral("/config"); }
    QString cacheHome() const { return m_dir.path() + QStringLiteral("/cache"); }
    // The application's support folder ($XDG_DATA_HOME/Corvana), not created.
    QString supportFolder() const { return dataHome() + QStringLiteral("/Corvana"); }

private:
    QTemporaryDir m_dir;
    std::map<QByteArray, std::optional<QByteArray>> m_saved;
};

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value);
    ~ScopedEnv();

private:
    QByteArray m_name;
    std::optional<QByteArray> m_old;
};

struct ProcessResult {
    int exitCode = -1;
    bool crashed = false;
    bool timedOut = false;
    QByteArray out;
    QByteArray err;
};

// Runs a program with an argument vector (no shell) and waits for it.
ProcessResult runProcess(const QString& program, const QStringList& args, int timeoutMs = 60000);

// The build tree's bin folder (corvana, corvana-screensaver).
QString buildBinDir();

// Runs the event loop until `condition` holds or `timeoutMs` have passed; the condition's last answer.
bool waitFor(const std::function<bool()>& condition, int timeoutMs);

// The process's peak resident memory in KiB (VmHWM), -1 when unknown; restartPeakResident() makes
// the peak start again from what is resident now.
long peakResidentKiB();
void restartPeakResident();

// Files mapped into process `pid` (0: this one) whose path contains any of `parts`, each once.
QStringList mappedFiles(qint64 pid, const QList<QByteArray>& parts);
// Files of the OpenGL driver (and the LLVM a software renderer compiles with) mapped into process
// `pid` (0: this one): tens of MiB with a software renderer.
QStringList openGLDriverFiles(qint64 pid = 0);
// Files of the web engine (its libraries and the application's module) mapped into process `pid`.
QStringList webEngineFiles(qint64 pid = 0);
