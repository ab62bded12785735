#include "XMonitors.h"

#include "HttpTestServer.h"
#include "TestEnvironment.h"

#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>

namespace {
bool xrandr(const QStringList& args) { return runProcess(QStringLiteral("xrandr"), args, 10000).exitCode == 0; }
}

XMonitors::XMonitors()
{
    // A monitor layout a test before this one took apart can still be settling: wait for the whole
    // screen as one monitor, so the halves are cut from the X screen and not from a leftover half.
    const QSize size = xScreenSize();
    waitForWholeScreen(size);
    const int w = size.isValid() ? size.width() : 1920;
    const int h = size.isValid() ? size.height() : 1080;
    const int half = w / 2;
    xrandr({QStringLiteral("--setmonitor"), QStringLiteral("LEFT"),
            QStringLiteral("%1/254x%2/286+0+0").arg(half).arg(h), QStringLiteral("screen")});
    xrandr({QStringLiteral("--setmonitor"), QStringLiteral("RIGHT"),
            QStringLiteral("%1/254x%2/286+%1+0").arg(half).arg(h), QStringLiteral("none")});
    m_names = {QStringLiteral("LEFT"), QStringLiteral("RIGHT")};
    // Qt can list the old automatic monitor next to LEFT for a moment: wait for exactly these two
    // (a loaded machine may take its time).
    waitUntil([this] {
        QStringList names;
        for (const QScreen* screen : QGuiApplication::screens())
            names << screen->name();
        return names.size() == 2 && names.contains(m_names[0]) && names.contains(m_names[1]);
    }, 30000);
}

XMonitors::~XMonitors()
{
    for (const QString& name : m_names)
        xrandr({QStringLiteral("--delmonitor"), name});
    // One screen is not enough: with LEFT gone and RIGHT not yet, RIGHT alone is one screen too.
    waitForWholeScreen(xScreenSize());
}

bool XMonitors::remove(const QString& name)
{
    m_names.removeAll(name);
    return xrandr({QStringLiteral("--delmonitor"), name});
}


bool XMonitors::waitForScreenCount(int count, int timeoutMs)
{
    return waitUntil([count] { return QGuiApplication::screens().size() == count; }, timeoutMs);
}

QSize XMonitors::xScreenSize()
{
    // "Screen 0: minimum 8 x 8, current 3840 x 1080, maximum 32767 x 32767"
    const QString out = QString::fromUtf8(runProcess(QStringLiteral("xrandr"), {QStringLiteral("--current")}, 10000).out);
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("current (\\d+) x (\\d+)")).match(out);
    return m.hasMatch() ? QSize(m.captured(1).toInt(), m.captured(2).toInt()) : QSize();
}

bool XMonitors::waitForWholeScreen(QSize size, int timeoutMs)
{
    return waitUntil([size] {
        const QList<QScreen*> screens = QGuiApplication::screens();
        return screens.size() == 1 && (!size.isValid() || screens.first()->geometry().size() == size);
    }, timeoutMs);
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
