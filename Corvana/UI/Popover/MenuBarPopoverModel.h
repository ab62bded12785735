#pragma once
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <optional>

class ModelContext;
class Wallpaper;
class WallpaperVersion;

// The state and actions behind the tray popover. It keeps only presentation state; what plays is
// read back from the desktop video engine after each of its own actions, when the engine announces
// a pause-state change and when the number of library wallpapers changes. Choices go through the
// single apply path; pause, resume, stop and speed go straight to the engine. Main thread only.
class MenuBarPopoverModel : public QObject {
    Q_OBJECT
public:
    // What the popover reads of the engine.
    struct EngineState {
        QList<QString> displays = {};   // displays with a desktop video window
        QList<double> playerRates = {}; // the signed rate of each display's player (0: standing still)
        bool pausedByUser = false;
        std::optional<QUrl> currentURL = {};
        float playbackSpeed = 1.0f;
    };
    static EngineState readEngine();
    // Playing: a window, no user pause and a player that moves.
    static bool isPlayingState(const EngineState& engine);
    enum class PauseAction { pause, resume };
    // What the pause/resume button does, decided on the engine's state.
    static PauseAction pauseButtonAction(const EngineState& engine);
    // The first wallpaper (in list order) whose local copy, image or generated video is `url`,
    // comparing standardised file URLs.
    static Wallpaper* wallpaperMatching(const QList<Wallpaper*>& wallpapers, const QUrl& url);
    // Title or category contains the lower-cased search text; empty text keeps every wallpaper.
    static QList<Wallpaper*> filter(const QList<Wallpaper*>& wallpapers, const QString& searchText);
    // "%.1fx".
    static QString speedText(float speed);

    // The slider's range: 0.25 to 2.0 in steps of 0.25.
    static constexpr float minimumSpeed = 0.25f;
    static constexpr float maximumSpeed = 2.0f;
    static constexpr float speedStep = 0.25f;

    // Delays of the deferred refreshes, in milliseconds.
    static constexpr int appearDelayMs = 50;
    static constexpr int choiceRefreshDelayMs = 300;
    static constexpr int scrollDelayMs = 50;

    explicit MenuBarPopoverModel(ModelContext& context, QObject* parent = nullptr);

    // The library, newest first, and the part of it that the search lets through.
    const QList<Wallpaper*>& wallpapers() const { return m_wallpapers; }
    QList<Wallpaper*> filteredWallpapers() const { return filter(m_wallpapers, m_searchText); }

    bool isPlaying() const { return m_isPlaying; }
    float playbackSpeed() const { return m_playbackSpeed; }
    std::optional<QUuid> selectedWallpaperId() const { return m_selectedWallpaperId; }
    const QImage& backgroundImage() const { return m_backgroundImage; }
    QString currentWallpaperName() const { return m_currentWallpaperName; }
    QString searchText() const { return m_searchText; }
    std::optional<QUuid> expandedVersionsWallpaperId() const { return m_expandedVersionsWallpaperId; }

    // The now-playing card is shown while the engine has a window or a current video.
    bool showsNowPlaying() const;
    // The card's texts.
    QString statusText() const;
    QString displayedName() const;
    // The text under the search field when nothing is listed.
    QString emptyListText() const;

    // The popover came on screen: refresh and pick the background a moment later.
    void appeared();
    void refreshState();
    void loadInitialBackground();
    void loadPreviewImage(const Wallpaper& wallpaper);
    void selectWallpaper(Wallpaper& wallpaper);
    void selectWallpaperVersion(Wallpaper& wallpaper, WallpaperVersion& version);
    void togglePause();
    void stop();
    // The slider.
    void setPlaybackSpeed(float speed);
    void setSearchText(const QString& text);
    // A row's chevron: opens this row's strip (closing any other) or closes it.
    void toggleVersions(const Wallpaper& wallpaper);

Q_SIGNALS:
    // Any of the state fields changed.
    void stateChanged();
    // The query's result changed (a save of the store).
    void wallpapersChanged();
    // A strip opened or closed; `animated` for the closing of the open row's strip.
    void expandedChanged(bool animated);
    // The list should centre the row of this wallpaper.
    void scrollToWallpaper(const QUuid& id);

private:
    void fetchWallpapers();
    void assignPlaybackSpeed(float speed);
    Wallpaper* wallpaperWithId(const QUuid& id) const;
    void refreshLater(int delayMs);

    ModelContext& m_context;
    QList<Wallpaper*> m_wallpapers;
    bool m_isPlaying = true;
    float m_playbackSpeed = 1.0f;
    std::optional<QUuid> m_selectedWallpaperId;
    QImage m_backgroundImage;
    QString m_currentWallpaperName;
    QString m_searchText;
    std::optional<QUuid> m_expandedVersionsWallpaperId;
};
