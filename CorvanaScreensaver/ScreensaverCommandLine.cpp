/*
 * Turns the daemon's arguments and the XSCREENSAVER_WINDOW value into one drawing target: a valid
 * command-line window id wins, then the environment's id, then the root flag, else the module's
 * own window. Unknown or malformed arguments never stop the parse; each becomes a text in
 * problems.
 */
#include "ScreensaverCommandLine.h"

namespace ScreensaverCommandLine {
namespace {
quint32 parseWindowId(const QString& text, bool* ok)
{
    // Base 0 accepts decimal and 0x-hexadecimal (also leading-zero octal): "0x3a00007" gives
    // 60817415.
    const qulonglong value = text.trimmed().toULongLong(ok, 0);
    // Zero and values above 32 bits are refused, so the quint32 cast never truncates an accepted
    // id.
    if (*ok && (value == 0 || value > 0xFFFFFFFFull))
        *ok = false;
    return quint32(value);
}
}

Options parse(const QStringList& arguments, const QByteArray& xscreensaverWindow)
{
    Options options;
    bool root = false;
    std::optional<quint32> windowId;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (a == QLatin1String("--window-id") || a == QLatin1String("-window-id")) {
            // A trailing flag with no value is reported and the loop ends normally.
            if (i + 1 >= arguments.size()) {
                options.problems << a + QStringLiteral(" needs a window id");
                continue;
            }
            bool ok = false;
            const quint32 id = parseWindowId(arguments[++i], &ok);
            if (ok)
                windowId = id;
            else
                options.problems << QStringLiteral("not a window id: ") + arguments[i];
        } else if (a == QLatin1String("--root") || a == QLatin1String("-root")) {
            root = true;
        } else {
            options.problems << QStringLiteral("ignored argument: ") + a;
        }
    }
    // Consulted only when no valid command-line id was found, so a malformed --window-id still
    // falls back to it.
    if (!windowId && !xscreensaverWindow.isEmpty()) {
        bool ok = false;
        const quint32 id = parseWindowId(QString::fromLatin1(xscreensaverWindow), &ok);
        if (ok)
            windowId = id;
        else
            options.problems << QStringLiteral("not a window id in XSCREENSAVER_WINDOW: ")
                    + QString::fromLatin1(xscreensaverWindow);
    }
    if (windowId) {
        options.target = Target::HostWindow;
        options.window = *windowId;
    } else if (root) {
        options.target = Target::RootWindow;
    }
    return options;
}
}
