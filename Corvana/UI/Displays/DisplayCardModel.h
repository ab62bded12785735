#pragma once
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QScreen>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

class Wallpaper;

// What one card of the Displays tab knows and does: the display it stands for, the library
// wallpaper that the display's stored assignment names (with its mode), and putting a chosen
// wallpaper on that one display. Main thread only.
class DisplayCardModel : public QObject {
    Q_OBJECT
public:
    // One connected display as the card shows it.
    struct Display {
        QString id;       // the display id (see displayId)
        QString name;     // the screen's name
        QRect frame;      // in device-independent pixels
        bool isMain = false;
        QPointer<QScreen> screen;

        static Display of(QScreen& screen);
        bool operator==(const Display& o) const
        {
            return id == o.id && name == o.name && frame == o.frame && isMain == o.isMain && screen == o.screen;
        }
    };

    explicit DisplayCardModel(Display display, QObject* parent = nullptr);

    const Display& display() const { return m_display; }
    // "1512×982": the frame's width and height, fractions dropped.
    QString sizeText() const;
    static QString sizeText(const QSizeF& size);
    // "display" for the main display, else "rectangle.on.rectangle".
    QString symbolName() const;

    Wallpaper* assignedWallpaper() const;
    QString wallpaperMode() const { return m_wallpaperMode; }
    bool isVideoMode() const { return m_wallpaperMode == QLatin1String("video"); }
    // The assigned wallpaper's preview, else its main file; nothing without a wallpaper.
    std::optional<QUrl> previewURL() const;

    // The library, in the store's order (empty without a store or when the fetch fails).
    static QList<Wallpaper*> libraryWallpapers();
    // A video when it has a generated video, or its main file's extension is a video's.
    static bool isVideoWallpaper(const Wallpaper& wallpaper);

    // Reads the display's stored assignment (the first one for this display id) and the library
    // wallpaper it names.
    void loadAssignedWallpaper();
    // Puts `wallpaper` on this display through the apply service (which records the display's
    // assignment), reads the assignment back and tells every card.
    void applyWallpaper(Wallpaper& wallpaper);

    // The picker sheet: opened by a click on the card, closed by a choice or the close button.
    bool showingPicker() const { return m_showingPicker; }
    void setShowingPicker(bool showing);
    // The picker's choice: applies it, then closes the sheet.
    void choose(Wallpaper& wallpaper);

Q_SIGNALS:
    void changed();
    void showingPickerChanged(bool showing);

private:
    Display m_display;
    QPointer<Wallpaper> m_assignedWallpaper;
    QString m_wallpaperMode = QStringLiteral("static");
    bool m_showingPicker = false;
};
