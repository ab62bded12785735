#pragma once
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

class QFileDialog;

// What the desktop offers for showing files and opening places: the file manager, the web
// browser and the desktop's own settings programs.
namespace Workspace {
// Shows the file selected in the file manager (its "ShowItems" call on the session bus); without
// a file manager service, opens the folder that holds it. False when neither could be asked.
bool selectFile(const QString& path);
// Opens the folder itself in the file manager.
bool openFolder(const QString& path);
// Opens an http or https address in the browser; any other scheme is refused (false).
bool openWebAddress(const QUrl& url);
// Starts the first program of `programs` (each a program and its arguments, run without a shell)
// that can be found on the search path. Nothing when one started, else why not, naming the
// programs tried: "No <what> program found (tried a, b)" or "Could not start a".
std::optional<QString> startFirstAvailable(const QString& what, const QList<QStringList>& programs);
// Why none of `programs` can ever start here (none is on the search path), or nothing.
std::optional<QString> missingPrograms(const QString& what, const QList<QStringList>& programs);

// The kind of file an open panel asks for, which picks the folder it starts in the first time.
enum class PanelFiles { Videos, Pictures, Downloads };
// Where an open panel starts: the folder of the last choice made in any panel during this run
// while it still exists, else the user's own folder for that kind of file (Videos, Pictures,
// Downloads) when it exists, else the home folder. Never the program's working folder, which is
// wherever it happened to be started from.
QString openPanelFolder(PanelFiles files);
// Remembers where a choice was made (the folder of a chosen file, or a chosen folder itself).
void rememberOpenPanelChoice(const QString& chosenPath);
// Starts `panel` in openPanelFolder(files) and remembers what the user chooses in it.
void placeOpenPanel(QFileDialog* panel, PanelFiles files);
}
