#include "XMonitors.h"

#include "TestEnvironment.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>

namespace {
bool xrandr(const QStringList& args) { return runProcess(QStringLiteral("xrandr"), args, 10000).exitCode == 0; }
}

XMonitors::XMonitors()
{
    const QScreen* s = QGuiApplication::primaryScreen();
    const int w = s ? s->geometry().width() : 1920;
    const int h = s ? s->geometry().height() : 1080;
    const int half = w / 2;
    xrandr({QStringLiteral("--setmonitor"), QStringLiteral("LEFT"),
            QStringLiteral("%1/254x%2/286+0+0").arg(half).arg(h), QStringLiteral("screen")});
    xrandr({QStringLiteral("--setmonitor"), QStringLiteral("RIGHT"),
            QStringLiteral("%1/254x%2/286+%1+0").arg(half).arg(h), QStringLiteral("none")});
    m_names = {QStringLiteral("LEFT"), QStringLiteral("RIGHT")};
    // Qt can list the old automatic monitor next to LEFT for a moment: wait for exactly these two
    // (a loaded machine may take its time).
    QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        QStringList names;
        for (const QScreen* screen : QGuiApplication::screens())
            names << screen->name();
        if (names.size() == 2 && names.contains(m_names[0]) && names.contains(m_names[1]))
            break;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
    }
}

XMonitors::~XMonitors()
{
    for (const QString& name : m_names)
        xrandr({QStringLiteral("--delmonitor"), name});
    waitForScreenCount(1);
}

bool XMonitors::remove(const QString& name)
{
    m_names.removeAll(name);
    return xrandr({QStringLiteral("--delmonitor"), name});
}


bool XMonitors::waitForScreenCount(int count, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (QGuiApplication::screens().size() == count)
            return true;
        QThread::msleep(20);
    }
    return QGuiApplication::screens().size() == count;
}

QStringList mappedWallpaperWindows()
{
    const ProcessResult r = runProcess(QStringLiteral("xdotool"),
                                       {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                        QStringLiteral("--classname"), QStringLiteral("^CorvanaWallpaperWindow$")},
                                       10000);
    return QString::fromUtf8(r.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString xprop(quint32 window)
{
    return QString::fromUtf8(
        runProcess(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window)}, 10000).out);
}
