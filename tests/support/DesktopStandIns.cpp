#include "support/DesktopStandIns.h"

#include "Platform/Desktop/DesktopSetting.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {
// What every stand-in does first: where the values live, and a line in the record of calls. Then
// `race read|write|other FILE` says what the call does with which value file: a value the user
// sets after the program's next read of it (StandInDesktop::setAfterNextRead) lands at the next
// call that is not the program's write of it, or at that write when the program's file of kept
// values was replaced since the read (as during that file's writing), else right after that write.
QString prologue(const QString& folder, const QString& program)
{
    return QStringLiteral(
               "#!/bin/sh\n"
               "V='%1/values'\n"
               "D='%1'\n"
               "if [ -f '%2' ]; then k=kept; else k=unkept; fi\n"
               "printf '%s %s %s\\n' \"$k\" %3 \"$*\" >> '%1/calls'\n"
               "keptid() { stat -c '%i %z' '%2' 2>/dev/null || echo none; }\n"
               "land() { cp \"$D/race-value\" \"$(cat \"$D/race-key\")\"; rm -f \"$D/race-key\" \"$D/race-value\" \"$D/race-read\"; }\n"
               "race() {\n"
               "  [ -f \"$D/race-key\" ] || return 0\n"
               "  if [ ! -f \"$D/race-read\" ]; then\n"
               "    if [ \"$1\" = read ] && [ \"$2\" = \"$(cat \"$D/race-key\")\" ]; then keptid > \"$D/race-read\"; fi\n"
               "  elif [ \"$1\" = write ] && [ \"$2\" = \"$(cat \"$D/race-key\")\" ] && [ \"$(keptid)\" = \"$(cat \"$D/race-read\")\" ]; then\n"
               "    trap land EXIT\n"
               "  else\n"
               "    land\n"
               "  fi\n"
               "}\n")
        .arg(folder, DesktopSetting::keptFilePath(), program);
}

const char* const gsettingsBody = R"sh(f="$V/gsettings $2 $3"
case "$1" in get) race read "$f" ;; set) race write "$f" ;; *) race other ;; esac
case "$1" in
get) [ $# -eq 3 ] && [ -f "$f" ] || { echo "No such key" >&2; exit 1; }; cat "$f"; echo ;;
set) [ $# -eq 4 ] || exit 1; printf '%s' "$4" > "$f" ;;
*) exit 1 ;;
esac
)sh";

const char* const xfconfBody = R"sh(chan= prop= list= value= has= reset=
while [ $# -gt 0 ]; do
  case "$1" in
  -c) chan=$2; shift ;;
  -p) prop=$2; shift ;;
  -t) shift ;;
  -n) ;;
  -l) list=1 ;;
  -s) value=$2; has=1; shift ;;
  -r) reset=1 ;;
  *) exit 1 ;;
  esac
  shift
done
[ -n "$chan" ] || exit 1
f="$V/xfconf $chan $(printf '%s' "$prop" | tr / %)"
if [ -n "$list" ]; then race other; elif [ -n "$reset$has" ]; then race write "$f"; else race read "$f"; fi
if [ -n "$list" ]; then ls "$V" | tr % / | sed -n "s|^xfconf $chan ||p"; exit 0; fi
if [ -n "$reset" ]; then rm -f "$f"; exit 0; fi
if [ -n "$has" ]; then printf '%s' "$value" > "$f"; exit 0; fi
[ -f "$f" ] || { echo "Property \"$prop\" does not exist on channel \"$chan\"." >&2; exit 1; }
cat "$f"; echo
)sh";

const char* const qdbusBody = R"sh([ $# -eq 4 ] && [ "$1 $2 $3" = "org.kde.plasmashell /PlasmaShell org.kde.PlasmaShell.evaluateScript" ] || exit 1
f=$(cat "$D/race-key" 2>/dev/null)
case "$f" in "$V/plasma "*) ;; *) f= ;; esac
case "$4" in *writeConfig*) race write "$f" ;; *) race read "$f" ;; esac
printf '%s' "$4" > "$V/../script.js"
'%1' "$V/.." >/dev/null 2>&1 || exit 1
cat "$V/../reply"
)sh";

void writeScript(const QString& path, const QString& text)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(text.toUtf8());
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QString valueFile(const QString& folder, const QString& key)
{
    return folder + QStringLiteral("/values/") + QString(key).replace(QLatin1Char('/'), QLatin1Char('%'));
}
}

StandInDesktop::StandInDesktop(const QString& folder, const QByteArray& desktop, const QString& scriptRunner)
    : m_folder(folder)
{
    const QString bin = folder + QStringLiteral("/bin");
    QDir().mkpath(bin);
    QDir().mkpath(folder + QStringLiteral("/values"));
    writeScript(bin + QStringLiteral("/gsettings"), prologue(folder, QStringLiteral("gsettings")) + QString::fromUtf8(gsettingsBody));
    writeScript(bin + QStringLiteral("/xfconf-query"), prologue(folder, QStringLiteral("xfconf-query")) + QString::fromUtf8(xfconfBody));
    if (!scriptRunner.isEmpty())
        writeScript(bin + QStringLiteral("/qdbus"), prologue(folder, QStringLiteral("qdbus")) + QString::fromUtf8(qdbusBody).arg(scriptRunner));
    m_path = std::make_unique<ScopedEnv>("PATH", (bin + QLatin1Char(':') + qEnvironmentVariable("PATH")).toUtf8());
    m_desktop = std::make_unique<ScopedEnv>("XDG_CURRENT_DESKTOP", desktop);
}

void StandInDesktop::set(const QString& key, const QString& value)
{
    QFile f(valueFile(m_folder, key));
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(value.toUtf8());
}

void StandInDesktop::setAfterNextRead(const QString& key, const QString& value)
{
    QFile::remove(m_folder + QStringLiteral("/race-read"));
    QFile v(m_folder + QStringLiteral("/race-value"));
    if (v.open(QIODevice::WriteOnly | QIODevice::Truncate))
        v.write(value.toUtf8());
    v.close();
    QFile k(m_folder + QStringLiteral("/race-key"));
    if (k.open(QIODevice::WriteOnly | QIODevice::Truncate))
        k.write(valueFile(m_folder, key).toUtf8());
}

bool StandInDesktop::userSettingPending() const { return QFileInfo::exists(m_folder + QStringLiteral("/race-key")); }

QString StandInDesktop::gnomeBackground(const QString& key)
{
    return QStringLiteral("gsettings org.gnome.desktop.background ") + key;
}

QMap<QString, QString> StandInDesktop::setOwnGnomeBackground()
{
    set(gnomeBackground(QStringLiteral("picture-uri")), QStringLiteral("'file:///home/me/Pictures/mine.jpg'"));
    set(gnomeBackground(QStringLiteral("picture-uri-dark")), QStringLiteral("'file:///home/me/Pictures/night.jpg'"));
    set(gnomeBackground(QStringLiteral("picture-options")), QStringLiteral("'spanned'"));
    return values();
}

QMap<QString, QString> StandInDesktop::values() const
{
    QMap<QString, QString> values;
    const QDir dir(m_folder + QStringLiteral("/values"));
    for (const QString& name : dir.entryList(QDir::Files)) {
        QFile f(dir.filePath(name));
        if (f.open(QIODevice::ReadOnly))
            values.insert(QString(name).replace(QLatin1Char('%'), QLatin1Char('/')), QString::fromUtf8(f.readAll()));
    }
    return values;
}

QStringList StandInDesktop::calls() const
{
    QFile f(m_folder + QStringLiteral("/calls"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool StandInDesktop::writes(const QString& call)
{
    const QStringList words = call.split(QLatin1Char(' '));
    return (words.value(1) == QLatin1String("gsettings") && words.value(2) == QLatin1String("set"))
        || (words.value(1) == QLatin1String("xfconf-query") && (words.contains(QStringLiteral("-s")) || words.contains(QStringLiteral("-r"))))
        || (words.value(1) == QLatin1String("qdbus") && call.contains(QLatin1String("writeConfig")));
}
