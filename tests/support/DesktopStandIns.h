#pragma once
#include "support/TestEnvironment.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <memory>

// Stand-ins for the desktop environments' setting tools, first on PATH for the life of the object,
// with XDG_CURRENT_DESKTOP naming the desktop: gsettings, xfconf-query and qdbus (Plasma's shell)
// as small shell scripts that keep each value in a file of `folder` and record every call. The
// Plasma stand-in runs each script it gets in the program `scriptRunner` (plasma-shell-standin,
// as a shell script cannot run one itself); without one there is no qdbus.
class StandInDesktop {
public:
    StandInDesktop(const QString& folder, const QByteArray& desktop, const QString& scriptRunner = {});

    // A value as the tools name it: "gsettings <schema> <key>", "xfconf <channel> <property>",
    // "plasma <desktop id>" (the desktop's wallpaper plugin and picture as a JSON object).
    void set(const QString& key, const QString& value);
    // Every value there is now, by name.
    QMap<QString, QString> values() const;
    // Every call, in order: "kept " or "unkept " (whether the application's file of kept desktop
    // values existed at that moment), then the program's name and its arguments.
    QStringList calls() const;
    // Whether a call line writes a value (rather than reads one).
    static bool writes(const QString& call);

    // The user sets `key` to `value` with the desktop's own tool once, as soon as possible after
    // the program's next read of it: before the program's next call of any of the tools that is
    // not its write of the key, or before that write when the program's file of kept values was
    // replaced since the read (both come between its read and its write); else right after that
    // write. Plasma's shell reads and writes every desktop at once: "plasma <id>" is armed by any
    // call of it.
    void setAfterNextRead(const QString& key, const QString& value);
    // Whether the value set with setAfterNextRead() is still to come.
    bool userSettingPending() const;

    QString folder() const { return m_folder; }

    // GNOME's background setting `key` ("picture-uri", "picture-options", ...) as set() and
    // values() name it.
    static QString gnomeBackground(const QString& key);
    // Puts a user's own GNOME background in place (their pictures for light and dark, spanned) and
    // gives back every value there then: what giving the desktop its setting back restores.
    QMap<QString, QString> setOwnGnomeBackground();

private:
    QString m_folder;
    std::unique_ptr<ScopedEnv> m_path;
    std::unique_ptr<ScopedEnv> m_desktop;
};
