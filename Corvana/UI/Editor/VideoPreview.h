#pragma once
#include "Models/LayerProperties.h"

#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QTimer>
#include <QUrl>
#include <memory>

class MpvPlayer;

// One video preview of the editor: what to play and how. The canvas makes one per shown video
// layer and keeps its BlendableVideoView while the value stays equal.
struct VideoPreview {
    QUrl url;
    bool fillMode = false;
    bool isPlaying = true;
    BlendMode blendMode = BlendMode::normal;
    bool perfectLoopEnabled = false;
    double perfectLoopDuration = 1.0;

    bool operator==(const VideoPreview& other) const;

    // The address to play: for an http(s) address of a library wallpaper (its image or source
    // address) whose downloaded copy is on disk, that copy; otherwise the address unchanged.
    QUrl resolveLocalURL() const;
};

// Plays one video for the canvas and keeps its latest picture. The main player has sound and
// starts again at its end; with the perfect loop on (and a video longer than the crossfade) a
// second, muted player shows the video's beginning over the last seconds of each pass, faded in
// tick by tick. The canvas draws frame() with the blend mode; changing the blend mode never
// restarts a video. The players draw their pictures at the displayed size on worker threads (one
// drawing at a time per player; the newest frame wins), so the GUI thread never scales video.
//
// The second player starts with the window, in step, so that a pass needs no seek. It is sent to
// its place again (an exact seek, which decodes from the key frame before it) only when it has
// drifted, e.g. after the main player was paused; such a seek is aimed ahead by the time the last
// one took, and no new one is sent while one is under way, so that a slow decoder catches up
// instead of starting over at every tick.
class BlendableVideoView : public QObject {
    Q_OBJECT
public:
    // How often the crossfade follows the main player, and the drift that makes the second player seek.
    static constexpr int crossfadeTickMs = 50;
    static constexpr double maximumDrift = 0.1;

    explicit BlendableVideoView(QObject* parent = nullptr);
    ~BlendableVideoView() override;

    // Brings the view in line with `preview`: the blend mode is only stored; switching the perfect
    // loop reconfigures (the video starts again); playing and pausing go to the main player.
    void apply(const VideoPreview& preview);

    // (Re)starts on a video: the main player paused at its start until setPlaying(true).
    void configure(const QUrl& url, bool fillMode);
    void setupPerfectLoopIfNeeded(const QUrl& url, bool fillMode);
    // The crossfade at `seconds` of the main player.
    void updateCrossfadeForTime(double seconds);
    void cleanupPlayers();

    void setPlaying(bool playing);
    bool isPlaying() const;
    // While the canvas cannot be seen the players let go of mpv (MpvPlayer::suspend) and go on
    // from the same place when it can again. Players made meanwhile start suspended.
    void setSuspended(bool suspended);
    bool isSuspended() const { return m_suspended; }
    void setPerfectLoop(bool enabled, double crossfadeSeconds);
    BlendMode currentBlendMode() const { return m_blendMode; }
    void setCurrentBlendMode(BlendMode mode) { m_blendMode = mode; }

    // The size the picture is drawn at (the layer's displayed box, in device pixels).
    void setDisplaySize(const QSize& size);
    QSize displaySize() const { return m_displaySize; }
    // The picture as drawn: the main player's frame, the second one over it at its opacity;
    // transparent where the video does not cover the box (fit mode) and before the first frame.
    // Shares the player's picture (no copy) while it fills the box alone.
    QImage frame() const;

    MpvPlayer* player() const { return m_player.get(); }
    MpvPlayer* loopPlayer() const { return m_loopPlayer.get(); }
    double videoDuration() const { return m_videoDuration; }
    double loopOpacity() const { return m_loopOpacity; }
    // Counts configurations; a duration load of an earlier one sets nothing up.
    int configuration() const { return m_configuration; }

Q_SIGNALS:
    // A new picture is ready: redraw.
    void frameChanged();

private:
    // One player's drawings on a worker: at most one at a time, the next asked for meanwhile.
    struct Drawing {
        QFutureWatcher<QImage> watcher;
        bool again = false;
        QImage spare;
    };
    std::unique_ptr<MpvPlayer> makePlayer(const QUrl& url, bool muted);
    void render(MpvPlayer* player, std::unique_ptr<Drawing>& drawing, QImage& image);
    void finishDrawings();
    void durationLoaded(int configuration, double seconds);
    void tick();
    void reseekLoopPlayer(double target);
    void loopPlayerRestarted();

    std::unique_ptr<MpvPlayer> m_player;
    std::unique_ptr<MpvPlayer> m_loopPlayer;
    QImage m_mainFrame;
    QImage m_loopFrame;
    std::unique_ptr<Drawing> m_mainDrawing;
    std::unique_ptr<Drawing> m_loopDrawing;
    QTimer m_crossfadeTimer;
    QUrl m_url;
    bool m_fillMode = false;
    QSize m_displaySize;
    double m_videoDuration = 0;
    bool m_perfectLoop = false;
    double m_crossfade = 1.0;
    double m_loopOpacity = 0;
    BlendMode m_blendMode = BlendMode::normal;
    int m_configuration = 0;
    bool m_playing = false;
    bool m_suspended = false;
    // A reseek of the second player under way, since when, and how long the last one took.
    bool m_reseeking = false;
    QElapsedTimer m_reseekClock;
    double m_reseekLead = 0;
};
