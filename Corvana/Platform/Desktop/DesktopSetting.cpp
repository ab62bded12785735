#include "DesktopSetting.h"

#include "Platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>
#include <optional>
#include <utility>

namespace DesktopSetting {
namespace {
const QString kGsettings = QStringLiteral("gsettings");
const QString kXfconf = QStringLiteral("xfconf-query");
const QString kQdbus = QStringLiteral("qdbus");

// Where a value lives: gsettings {schema, key}; xfconf-query {channel, property}; Plasma's shell
// keeps one picture per desktop (containment), read and given back together.
struct Place {
    QString program;
    QStringList where;
};

// A value kept for giving back: the place, and what was there (an Xfce property may be absent).
// `wrote` lists what the application wrote there last (the latest and the one before it, in the
// form it was written in; for Plasma's shell, the pictures of its desktops): the value is given
// back only while the place still holds one of them. A record of an older run names none and is
// given back as it is. `slide` is the slideshow's latest picture there, as written, from its first
// write until it is switched off: what the place shows while the slideshow is on.
struct Kept {
    Place place;
    QString value;
    bool present = true;
    std::optional<QStringList> wrote;
    std::optional<QString> slide;
};

QString placeKey(const Place& place) { return (QStringList{place.program} + place.where).join(QLatin1Char('|')); }

QStringList plasmaCommand(const QString& script)
{
    return {kQdbus, QStringLiteral("org.kde.plasmashell"), QStringLiteral("/PlasmaShell"),
            QStringLiteral("org.kde.PlasmaShell.evaluateScript"), script};
}

// A JSON value written into a script as a literal: no character of it can end the literal, and
// the two line separators JSON leaves as they are are escaped for older script engines.
QString scriptLiteral(const QJsonValue& value)
{
    QString text = QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
    text.replace(QChar(0x2028), QStringLiteral("\\u2028")).replace(QChar(0x2029), QStringLiteral("\\u2029"));
    return text;
}

const QString kPlasmaGroup = QStringLiteral("['Wallpaper','org.kde.image','General']");

// Each desktop's wallpaper plugin and picture, as a JSON object by desktop id.
QString plasmaReadScript()
{
    return QStringLiteral("var kept={};desktops().forEach(function(d){d.currentConfigGroup=%1;"
                          "kept[d.id]={plugin:String(d.wallpaperPlugin),image:String(d.readConfig('Image',''))};});"
                          "print(JSON.stringify(kept));")
        .arg(kPlasmaGroup);
}

QString plasmaGiveBackScript(const QJsonObject& kept)
{
    return QStringLiteral("var kept=%1;desktops().forEach(function(d){var k=kept[d.id];if(!k)return;"
                          "d.currentConfigGroup=%2;d.writeConfig('Image',k.image);d.wallpaperPlugin=k.plugin;});")
        .arg(scriptLiteral(kept), kPlasmaGroup);
}

struct Entry {
    Place place;
    QStringList write;
    QString wrote; // the value the write leaves there, as it was written
};

// A value that only says how the picture of the same schema is shown (GNOME's picture options):
// it belongs to whoever set that picture, and goes back only with it.
std::optional<Place> pictureOf(const Place& place)
{
    if (place.program == kGsettings && place.where.size() == 2 && place.where[1] == QLatin1String("picture-options"))
        return Place{kGsettings, {place.where[0], QStringLiteral("picture-uri")}};
    return std::nullopt;
}

QList<Entry> entries(const QString& file, const QString& monitorName)
{
    const QString uri = QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded);
    QList<Entry> list;
    const QStringList desktops = qEnvironmentVariable("XDG_CURRENT_DESKTOP").toLower().split(QLatin1Char(':'));
    const auto has = [&](const char* name) { return desktops.contains(QLatin1String(name)); };
    const auto gsettings = [&](const QString& schema, const QString& key, const QString& value) {
        list.append({{kGsettings, {schema, key}}, {kGsettings, QStringLiteral("set"), schema, key, value}, value});
    };
    if (has("gnome") || has("unity") || has("budgie") || has("pantheon")) {
        const QString schema = QStringLiteral("org.gnome.desktop.background");
        gsettings(schema, QStringLiteral("picture-uri"), uri);
        gsettings(schema, QStringLiteral("picture-uri-dark"), uri);
        gsettings(schema, QStringLiteral("picture-options"), QStringLiteral("zoom"));
    } else if (has("x-cinnamon") || has("cinnamon")) {
        gsettings(QStringLiteral("org.cinnamon.desktop.background"), QStringLiteral("picture-uri"), uri);
    } else if (has("mate")) {
        gsettings(QStringLiteral("org.mate.background"), QStringLiteral("picture-filename"), file);
    } else if (has("xfce")) {
        const QString channel = QStringLiteral("xfce4-desktop");
        const QString property = QStringLiteral("/backdrop/screen0/monitor%1/workspace0/last-image").arg(monitorName);
        list.append({{kXfconf, {channel, property}},
                     {kXfconf, QStringLiteral("-c"), channel, QStringLiteral("-p"), property, QStringLiteral("-n"),
                      QStringLiteral("-t"), QStringLiteral("string"), QStringLiteral("-s"), file},
                     file});
    } else if (has("kde")) {
        // The path goes into the script as a JSON string literal, so no character of it can end
        // the string.
        const QString script = QStringLiteral(
            "desktops().forEach(function(d){d.wallpaperPlugin='org.kde.image';"
            "d.currentConfigGroup=%2;d.writeConfig('Image','file://'+%1);});")
                                   .arg(scriptLiteral(file), kPlasmaGroup);
        list.append({{kQdbus, {QStringLiteral("org.kde.plasmashell")}}, plasmaCommand(script), QStringLiteral("file://") + file});
    }
    return list;
}

bool installed(const QString& program) { return !QStandardPaths::findExecutable(program).isEmpty(); }

// Runs a command line; its output when it ended well, nothing otherwise.
std::optional<QByteArray> run(const QStringList& command)
{
    if (!installed(command.first()))
        return std::nullopt;
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(command.first(), command.mid(1));
    if (!p.waitForStarted(2000))
        return std::nullopt;
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished(1000);
        return std::nullopt;
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return std::nullopt;
    return p.readAllStandardOutput();
}

// The value at a place now; nothing when it cannot be read.
std::optional<Kept> read(const Place& place)
{
    if (place.program == kGsettings && place.where.size() == 2) {
        // gsettings prints the value as a GVariant text, which "gsettings set" takes back as it is.
        const auto out = run({kGsettings, QStringLiteral("get"), place.where[0], place.where[1]});
        if (!out || out->trimmed().isEmpty())
            return std::nullopt;
        return Kept{place, QString::fromUtf8(out->trimmed()), true, std::nullopt, std::nullopt};
    }
    if (place.program == kXfconf && place.where.size() == 2) {
        // Whether the property exists at all: the list of the channel's properties.
        const auto listed = run({kXfconf, QStringLiteral("-c"), place.where[0], QStringLiteral("-l")});
        if (!listed)
            return std::nullopt;
        bool present = false;
        for (const QByteArray& line : listed->split('\n'))
            present = present || QString::fromUtf8(line.trimmed()) == place.where[1];
        if (!present)
            return Kept{place, QString(), false, std::nullopt, std::nullopt};
        auto out = run({kXfconf, QStringLiteral("-c"), place.where[0], QStringLiteral("-p"), place.where[1]});
        if (!out)
            return std::nullopt;
        if (out->endsWith('\n'))
            out->chop(1);
        return Kept{place, QString::fromUtf8(*out), true, std::nullopt, std::nullopt};
    }
    if (place.program == kQdbus) {
        const auto out = run(plasmaCommand(plasmaReadScript()));
        const QJsonDocument doc = out ? QJsonDocument::fromJson(out->trimmed()) : QJsonDocument();
        if (!doc.isObject())
            return std::nullopt;
        return Kept{place, QString::fromUtf8(doc.toJson(QJsonDocument::Compact)), true, std::nullopt, std::nullopt};
    }
    return std::nullopt;
}

// The command line that gives a kept value back; empty for a record that is none of ours.
QStringList giveBackCommand(const Kept& kept)
{
    const Place& place = kept.place;
    if (place.program == kGsettings && place.where.size() == 2 && !kept.value.isEmpty())
        return {kGsettings, QStringLiteral("set"), place.where[0], place.where[1], kept.value};
    if (place.program == kXfconf && place.where.size() == 2) {
        if (!kept.present)
            return {kXfconf, QStringLiteral("-c"), place.where[0], QStringLiteral("-p"), place.where[1], QStringLiteral("-r")};
        return {kXfconf, QStringLiteral("-c"), place.where[0], QStringLiteral("-p"), place.where[1], QStringLiteral("-n"),
                QStringLiteral("-t"), QStringLiteral("string"), QStringLiteral("-s"), kept.value};
    }
    if (place.program == kQdbus) {
        const QJsonDocument doc = QJsonDocument::fromJson(kept.value.toUtf8());
        if (doc.isObject())
            return plasmaCommand(plasmaGiveBackScript(doc.object()));
    }
    return {};
}

QJsonObject toJson(const Kept& kept)
{
    QJsonObject o{{QStringLiteral("program"), kept.place.program},
                  {QStringLiteral("where"), QJsonArray::fromStringList(kept.place.where)},
                  {QStringLiteral("value"), kept.value},
                  {QStringLiteral("present"), kept.present}};
    if (kept.wrote)
        o.insert(QStringLiteral("wrote"), QJsonArray::fromStringList(*kept.wrote));
    if (kept.slide)
        o.insert(QStringLiteral("slideshow"), *kept.slide);
    return o;
}

Kept fromJson(const QJsonObject& o)
{
    QStringList where;
    for (const QJsonValue& v : o.value(QStringLiteral("where")).toArray())
        where.append(v.toString());
    Kept kept{{o.value(QStringLiteral("program")).toString(), where}, o.value(QStringLiteral("value")).toString(),
              o.value(QStringLiteral("present")).toBool(true), std::nullopt, std::nullopt};
    if (o.value(QStringLiteral("wrote")).isArray()) {
        kept.wrote = QStringList();
        for (const QJsonValue& v : o.value(QStringLiteral("wrote")).toArray())
            kept.wrote->append(v.toString());
    }
    if (o.value(QStringLiteral("slideshow")).isString())
        kept.slide = o.value(QStringLiteral("slideshow")).toString();
    return kept;
}

// A string as gsettings prints it (a GVariant text: in single quotes, or in double quotes when it
// holds a single quote, with backslash escapes), as it was written; nothing for another text.
std::optional<QString> printedString(const QString& text)
{
    if (text.size() < 2 || (text.front() != QLatin1Char('\'') && text.front() != QLatin1Char('"')) || text.back() != text.front())
        return std::nullopt;
    QString out;
    const qsizetype end = text.size() - 1;
    for (qsizetype i = 1; i < end; ++i) {
        if (text[i] != QLatin1Char('\\')) {
            out.append(text[i]);
            continue;
        }
        if (++i >= end)
            return std::nullopt;
        const char c = text[i].toLatin1();
        const qsizetype digits = c == 'u' ? 4 : c == 'U' ? 8 : 0;
        if (digits > 0) {
            bool ok = false;
            const uint code = text.mid(i + 1, digits).toUInt(&ok, 16);
            if (!ok || i + digits >= end)
                return std::nullopt;
            const char32_t point = code;
            out.append(QString::fromUcs4(&point, 1));
            i += digits;
            continue;
        }
        static const QHash<char, char> escapes{{'n', '\n'}, {'t', '\t'}, {'r', '\r'}, {'f', '\f'},
                                               {'v', '\v'}, {'a', '\a'}, {'b', '\b'}};
        out.append(escapes.contains(c) ? QChar::fromLatin1(escapes.value(c)) : text[i]);
    }
    return out;
}

// Whether a value read now is one the engine wrote.
bool isWritten(const QString& now, const QStringList& wrote)
{
    const auto printed = printedString(now);
    return wrote.contains(now) || (printed && wrote.contains(*printed));
}

// Plasma's desktops as read: each one's plugin and picture by desktop id.
QJsonObject plasmaDesktops(const QString& value) { return QJsonDocument::fromJson(value.toUtf8()).object(); }

bool plasmaDesktopWritten(const QJsonValue& desktop, const QStringList& wrote)
{
    const QJsonObject d = desktop.toObject();
    return d.value(QStringLiteral("plugin")).toString() == QLatin1String("org.kde.image")
        && wrote.contains(d.value(QStringLiteral("image")).toString());
}

// Whether a place (one that is not Plasma's) still holds what the engine wrote there.
bool holdsWritten(const Kept& kept, const Kept& now)
{
    return !kept.wrote || (now.present && isWritten(now.value, *kept.wrote));
}

// Takes into `record` what its place holds `now` where that is none of `ours` (what the application
// may have left there): a value set since the application's last write (in the desktop's own
// settings, by another program) is the user's, and is what goes back from now on. A value that
// only says how a picture is shown goes with the picture (`takenBack`: the places taken so far).
void takeUsersValue(Kept& record, const Kept& now, const QStringList& ours, QStringList& takenBack)
{
    if (record.place.program == kQdbus) {
        QJsonObject desktops = plasmaDesktops(record.value);
        const QJsonObject current = plasmaDesktops(now.value);
        for (auto it = current.begin(); it != current.end(); ++it)
            if (!plasmaDesktopWritten(it.value(), ours))
                desktops.insert(it.key(), it.value());
        record.value = QString::fromUtf8(QJsonDocument(desktops).toJson(QJsonDocument::Compact));
        return;
    }
    const auto picture = pictureOf(record.place);
    if (!(now.present && isWritten(now.value, ours)) || (picture && takenBack.contains(placeKey(*picture)))) {
        record.value = now.value;
        record.present = now.present;
        takenBack.append(placeKey(record.place));
    }
}

// Notes a write at the place: the latest write and the one before it (a process ended between
// writing the record and writing the value finds the place holding the one before).
void noteWritten(Kept& record, const QString& written)
{
    QStringList wrote;
    if (record.wrote && !record.wrote->isEmpty() && record.wrote->last() != written)
        wrote.append(record.wrote->last());
    wrote.append(written);
    record.wrote = wrote;
}

// Whether the place (each of Plasma's desktops still kept) shows the slideshow's picture.
bool showsSlide(const Kept& record, const Kept& now)
{
    if (!record.slide)
        return false;
    if (record.place.program == kQdbus) {
        const QJsonObject current = plasmaDesktops(now.value);
        const QStringList ids = plasmaDesktops(record.value).keys();
        return std::all_of(ids.cbegin(), ids.cend(), [&](const QString& id) { return plasmaDesktopWritten(current.value(id), {*record.slide}); });
    }
    return now.present && isWritten(now.value, {*record.slide});
}

// The command line that shows the slideshow's picture at the place again (on Plasma: on the
// desktops still kept).
QStringList slideCommand(const Kept& record)
{
    if (record.place.program == kQdbus) {
        QJsonObject desktops;
        for (const QString& id : plasmaDesktops(record.value).keys())
            desktops.insert(id, QJsonObject{{QStringLiteral("plugin"), QStringLiteral("org.kde.image")},
                                            {QStringLiteral("image"), *record.slide}});
        return plasmaCommand(plasmaGiveBackScript(desktops));
    }
    return giveBackCommand(Kept{record.place, *record.slide, true, std::nullopt, std::nullopt});
}

// The keys of the kept values, the pictures first: a value that goes with a picture goes back
// only with it.
QStringList picturesFirst(const QJsonObject& kept)
{
    QStringList keys = kept.keys();
    std::stable_partition(keys.begin(), keys.end(), [&](const QString& key) {
        return !pictureOf(fromJson(kept.value(key).toObject()).place);
    });
    return keys;
}

QJsonObject readKept()
{
    QFile f(keptFilePath());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

// Replaces the file at once (written aside, flushed to disk, renamed over); no file when nothing
// is kept.
bool writeKept(const QJsonObject& kept)
{
    if (kept.isEmpty())
        return !QFileInfo::exists(keptFilePath()) || QFile::remove(keptFilePath());
    QDir().mkpath(QFileInfo(keptFilePath()).absolutePath());
    QSaveFile f(keptFilePath());
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(QJsonDocument(kept).toJson(QJsonDocument::Indented));
    return f.commit();
}
}

QString keptFilePath() { return Paths::dataHome() + QStringLiteral("/Corvana/DesktopSettingKept.json"); }

QList<Value> values(const QString& file, const QString& monitorName)
{
    QList<Value> list;
    for (const Entry& e : entries(file, monitorName))
        list.append({placeKey(e.place), e.write});
    return list;
}

void write(const QString& file, const QString& monitorName, Writer writer)
{
    const QList<Entry> list = entries(file, monitorName);
    if (list.isEmpty())
        return;
    QJsonObject onDisk = readKept();
    QJsonObject kept = onDisk;
    QList<const Entry*> writes;
    // What each place may hold of the application's: the writes noted before this one, and this
    // one. None for a record of an older run, which is given back as it is and not looked at.
    QHash<QString, QStringList> ours;
    for (const Entry& e : list) {
        if (!installed(e.write.first()))
            continue;
        const QString key = placeKey(e.place);
        if (writer == Writer::user) {
            // The user's choice is their own setting from now on.
            kept.remove(key);
        } else if (!kept.contains(key)) {
            auto value = read(e.place);
            if (!value)
                continue; // what cannot be read could not be given back: it stays as it is
            value->wrote = QStringList{e.wrote};
            if (writer == Writer::slideshow)
                value->slide = e.wrote;
            kept.insert(key, toJson(*value));
            ours.insert(key, {e.wrote});
        } else {
            Kept record = fromJson(kept.value(key).toObject());
            if (record.wrote)
                ours.insert(key, *record.wrote + QStringList{e.wrote});
            noteWritten(record, e.wrote);
            // The slideshow's picture is what the place shows while it is on, also after a video's
            // picture covered it.
            if (writer == Writer::slideshow)
                record.slide = e.wrote;
            kept.insert(key, toJson(record));
        }
        writes.append(&e);
    }
    // The values there now and the writes about to come are on disk before the first write, so
    // that no end of this process loses them: a place whose record could not be brought up to date
    // is not written by the engine.
    if (kept != onDisk && !writeKept(kept) && writer == Writer::engine) {
        writes.removeIf([&](const Entry* e) {
            const QString key = placeKey(e->place);
            if (onDisk.value(key) == kept.value(key))
                return false;
            if (onDisk.contains(key))
                kept.insert(key, onDisk.value(key));
            else
                kept.remove(key);
            return true;
        });
    }
    onDisk = kept;
    // Each place is read again right before its own write, with nothing slow in between: a value
    // the user sets in the desktop's own settings meanwhile is seen and kept (on disk, then read
    // once more) before the place is written over, and one set after the write stays theirs.
    constexpr int looks = 3;
    QStringList takenBack; // places whose value the user set since the engine wrote there
    for (const Entry* e : std::as_const(writes)) {
        const QString key = placeKey(e->place);
        bool ready = writer == Writer::user || !ours.contains(key);
        for (int look = 1; !ready && look <= looks; ++look) {
            Kept record = fromJson(kept.value(key).toObject());
            if (const auto now = read(e->place))
                takeUsersValue(record, *now, ours.value(key), takenBack);
            kept.insert(key, toJson(record));
            if (kept.value(key) == onDisk.value(key)) {
                ready = true;
            } else if (look < looks && (writeKept(kept) || writer != Writer::engine)) {
                onDisk = kept;
            } else {
                break; // the value could not be kept as it is now: the place is not written
            }
        }
        if (ready)
            run(e->write);
    }
}

void giveBack(bool slideshowOn)
{
    QJsonObject kept = readKept();
    if (kept.isEmpty())
        return;
    QStringList dropped; // places the user set since the application wrote there: theirs, left alone
    for (const QString& key : picturesFirst(kept)) {
        Kept record = fromJson(kept.value(key).toObject());
        if (record.wrote) {
            const auto now = read(record.place);
            if (!now)
                continue; // cannot tell now: kept for a later time
            if (record.place.program == kQdbus) {
                // Each desktop on its own: only those still showing the application's picture.
                QJsonObject desktops = plasmaDesktops(record.value);
                const QJsonObject current = plasmaDesktops(now->value);
                for (const QString& id : desktops.keys())
                    if (!plasmaDesktopWritten(current.value(id), *record.wrote))
                        desktops.remove(id);
                if (desktops.isEmpty()) {
                    kept.remove(key);
                    continue;
                }
                record.value = QString::fromUtf8(QJsonDocument(desktops).toJson(QJsonDocument::Compact));
            } else {
                const auto picture = pictureOf(record.place);
                if (!holdsWritten(record, *now) || (picture && dropped.contains(placeKey(*picture)))) {
                    dropped.append(key);
                    kept.remove(key);
                    continue;
                }
            }
            if (slideshowOn && record.slide) {
                // The slideshow goes on (or resumes): its picture shows, the user's value stays kept.
                if (!showsSlide(record, *now) && run(slideCommand(record)))
                    noteWritten(record, *record.slide);
                kept.insert(key, toJson(record));
                continue;
            }
        }
        const QStringList command = giveBackCommand(record);
        if (command.isEmpty() || run(command))
            kept.remove(key);
    }
    writeKept(kept);
}

void giveBackFromSlideshow()
{
    QJsonObject kept = readKept();
    const QJsonObject before = kept;
    QStringList dropped; // places the user set since: theirs, left alone
    QStringList covered; // places showing another picture of the application's: kept for its end
    for (const QString& key : picturesFirst(kept)) {
        Kept record = fromJson(kept.value(key).toObject());
        if (!record.slide || !record.wrote)
            continue;
        const auto now = read(record.place);
        if (!now)
            continue; // cannot tell now: a later giving back decides
        const std::optional<QString> slide = std::exchange(record.slide, std::nullopt);
        if (record.place.program == kQdbus) {
            // Each desktop on its own: back where it shows the slide, kept where it shows another
            // picture of ours, forgotten where the user set their own.
            const QJsonObject desktops = plasmaDesktops(record.value);
            const QJsonObject current = plasmaDesktops(now->value);
            QJsonObject back, stays;
            for (auto it = desktops.begin(); it != desktops.end(); ++it) {
                if (plasmaDesktopWritten(current.value(it.key()), {*slide}))
                    back.insert(it.key(), it.value());
                else if (plasmaDesktopWritten(current.value(it.key()), *record.wrote))
                    stays.insert(it.key(), it.value());
            }
            if (!back.isEmpty() && !run(plasmaCommand(plasmaGiveBackScript(back))))
                for (auto it = back.begin(); it != back.end(); ++it)
                    stays.insert(it.key(), it.value());
            if (stays.isEmpty()) {
                kept.remove(key);
                continue;
            }
            record.value = QString::fromUtf8(QJsonDocument(stays).toJson(QJsonDocument::Compact));
            kept.insert(key, toJson(record));
            continue;
        }
        const auto picture = pictureOf(record.place);
        if (!holdsWritten(record, *now) || (picture && dropped.contains(placeKey(*picture)))) {
            dropped.append(key);
            kept.remove(key);
            continue;
        }
        // A value that only says how the picture is shown follows its picture.
        const bool slideShown = picture ? !covered.contains(placeKey(*picture)) : isWritten(now->value, {*slide});
        if (slideShown) {
            const QStringList command = giveBackCommand(record);
            if (command.isEmpty() || run(command)) {
                kept.remove(key);
                continue;
            }
        } else {
            covered.append(key);
        }
        kept.insert(key, toJson(record));
    }
    if (kept != before)
        writeKept(kept);
}
}
