// A stand-in for Plasma's shell scripting, for the desktop setting tests: runs the script kept in
// FOLDER/script.js against the desktops kept in FOLDER/values (each one's wallpaper plugin and the
// picture of the image plugin, a file "plasma <id>" each), as the shell's scripting does, writes
// the desktops back and leaves what the script printed in FOLDER/reply. Exits 1 when the script
// fails. A program of its own, small, so that each call starts quickly on a loaded machine.
// Usage: plasma-shell-standin FOLDER
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJSEngine>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>

namespace {
const QString kImageGroup = QStringLiteral("Wallpaper/org.kde.image/General");

int fail(const QString& why)
{
    std::fprintf(stderr, "plasma-shell-standin: %s\n", qPrintable(why));
    return 1;
}
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return fail(QStringLiteral("usage: plasma-shell-standin FOLDER"));
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QFile scriptFile(folder + QStringLiteral("/script.js"));
    if (!scriptFile.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("no script"));
    const QString script = QString::fromUtf8(scriptFile.readAll());
    const QDir values(folder + QStringLiteral("/values"));
    QJsonArray desktops;
    for (const QString& name : values.entryList({QStringLiteral("plasma *")}, QDir::Files)) {
        QFile f(values.filePath(name));
        if (!f.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("cannot read ") + name);
        const QJsonObject kept = QJsonDocument::fromJson(f.readAll()).object();
        desktops.append(QJsonObject{{QStringLiteral("id"), name.mid(7).toInt()},
                                    {QStringLiteral("plugin"), kept.value(QStringLiteral("plugin"))},
                                    {QStringLiteral("config"),
                                     QJsonObject{{kImageGroup, QJsonObject{{QStringLiteral("Image"), kept.value(QStringLiteral("image"))}}}}}});
    }
    QJSEngine engine;
    engine.globalObject().setProperty(QStringLiteral("__state"),
                                      QString::fromUtf8(QJsonDocument(desktops).toJson(QJsonDocument::Compact)));
    const QString prelude = QStringLiteral(R"(
var __out = [];
function print(s) { __out.push(String(s)); }
var __desktops = JSON.parse(__state);
function desktops() {
  return __desktops.map(function (s) {
    return {
      get id() { return s.id; },
      get wallpaperPlugin() { return s.plugin; },
      set wallpaperPlugin(v) { s.plugin = String(v); },
      currentConfigGroup: [],
      readConfig: function (k, d) { var g = s.config[this.currentConfigGroup.join('/')] || {}; return k in g ? g[k] : d; },
      writeConfig: function (k, v) { var n = this.currentConfigGroup.join('/'); (s.config[n] = s.config[n] || {})[k] = String(v); }
    };
  });
}
)");
    const QJSValue result = engine.evaluate(prelude + script);
    if (result.isError())
        return fail(result.toString());
    const QJsonArray after = QJsonDocument::fromJson(engine.evaluate(QStringLiteral("JSON.stringify(__desktops)")).toString().toUtf8()).array();
    for (const QJsonValue& d : after) {
        const QJsonObject o = d.toObject();
        const QString image = o.value(QStringLiteral("config")).toObject().value(kImageGroup).toObject().value(QStringLiteral("Image")).toString();
        QFile f(values.filePath(QStringLiteral("plasma %1").arg(o.value(QStringLiteral("id")).toInt())));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return fail(QStringLiteral("cannot write a desktop"));
        f.write(QJsonDocument(QJsonObject{{QStringLiteral("plugin"), o.value(QStringLiteral("plugin"))}, {QStringLiteral("image"), image}})
                    .toJson(QJsonDocument::Compact));
    }
    QFile reply(folder + QStringLiteral("/reply"));
    if (!reply.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return fail(QStringLiteral("cannot write the reply"));
    reply.write(engine.evaluate(QStringLiteral("__out.join('\\n')")).toString().toUtf8() + '\n');
    return 0;
}
