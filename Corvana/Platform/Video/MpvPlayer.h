#pragma once
// A looping video player on libmpv's render API, drawn by whoever owns an OpenGL context
// (MpvVideoWidget does). One player per display; cheap to create and safe to destroy at any time,
// also while a file is loading or playing.
//
// Defaults suit a wallpaper: muted (no audio track is decoded), endless loop, aspect-fill
// (panscan=1), speed 1, forward, playing. Options it always opens with: config=no,
// load-scripts=no, ytdl=no, vo=libmpv, video-latency-hacks=yes (the loop seam drops from about
// 240 ms to 50-75 ms; off from each load until the file's first frame is in the render context),
// no input handling, and the decoding path of decodingPath().
//
// Drawing: the owner calls createRenderContext() with its GL context current, then on every
// frameReady() schedules a repaint that calls render(); destroyRenderContext() (GL context current)
// before the context goes. Nothing is drawn unless mpv reports a new frame.
//
// Uses Qt and libmpv only: the screen-saver module compiles this file into its own program.
#include <QObject>
#include <QSize>
#include <QString>
#include <QUrl>
#include <atomic>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

class QImage;
struct mpv_handle;
struct mpv_stream_cb_info;
struct mpv_render_context;

class MpvPlayer : public QObject {
    Q_OBJECT
public:
    enum class Direction { Forward, Backward };
    using GetProcAddress = void* (*)(void* context, const char* name);

    // `suspended`: made as if suspend() had been called; nothing of mpv exists until resume().
    explicit MpvPlayer(QObject* parent = nullptr, bool suspended = false);

    // How every player decodes, found once per process without a word on the terminal: VA-API
    // (copy-back) when a render node of the GPU can be opened and the VA library loads, else
    // software. No GL interop is loaded, so no other driver (CUDA, VDPAU) is ever probed.
    struct DecodingPath {
        QByteArray hwdec;   // mpv's "hwdec"
        QByteArray interop; // mpv's "gpu-hwdec-interop"
        QString description;
    };
    static const DecodingPath& decodingPath();
    ~MpvPlayer() override;

    // False when libmpv could not be set up; every call is then a no-op.
    bool isValid() const { return m_mpv != nullptr || m_suspended; }

    // While nobody can see the picture: lets go of mpv altogether (its threads, decoder, frames and
    // memory), keeping the file, the place in it and every setting. Calls made meanwhile are kept
    // too (position() answers the place it will go on from). resume() opens mpv again and goes on
    // from that place as soon as a render context exists. A software render context is released
    // and made again here; an OpenGL one must be destroyed first (GL context current), else
    // suspend() does nothing and returns false.
    bool suspend();
    void resume();
    bool isSuspended() const { return m_suspended; }

    // Plays a local file from its beginning, replacing what played. An empty path stops.
    // Before a render context exists the file waits and starts as soon as one is created.
    void load(const QString& filePath);
    // Remote mode: plays one http or https address from its beginning, replacing what played.
    // mpv itself opens nothing while it plays (no file, no protocol, also not through a reference
    // inside the media): the address is read through Http::RemoteMediaReader, which follows
    // redirects itself, only to http or https, and lets no hop reach this machine or a local
    // network (by the addresses its host is looked up to, which are then the ones connected)
    // unless `localAddressAllowed` allows that hop; a refused hop fails playback. mpv reads
    // `readAheadSeconds` ahead into a bounded cache, and no audio track is fetched or decoded
    // whatever setMuted says. Aspect fill or fit stays as set (setAspectFill). Any other address
    // is refused: false, nothing plays and errorOccurred reports it. A later load() of a local
    // file goes back to file-only access.
    bool loadRemote(const QUrl& url, double readAheadSeconds = 3.0,
                    std::function<bool(const QUrl& hop)> localAddressAllowed = {});
    bool isRemote() const { return m_remote; }
    void stop();
    // The local path or the remote address now loaded; empty when stopped.
    QString currentFile() const { return m_file; }

    void setPaused(bool paused);
    bool isPaused() const { return m_paused; }
    void setMuted(bool muted);
    bool isMuted() const { return m_muted; }
    // Endless loop of the file ("loop-file=inf"); off plays it once and holds the last frame.
    void setLooping(bool looping);
    bool isLooping() const { return m_looping; }
    // Fill the surface keeping the aspect ratio, cutting what overflows (panscan=1); off letterboxes.
    void setAspectFill(bool fill);
    bool isAspectFill() const { return m_aspectFill; }
    // Playback rate, always positive; the direction is separate.
    void setSpeed(double speed);
    double speed() const { return m_speed; }
    void setDirection(Direction direction);
    Direction direction() const { return m_direction; }
    // Forward, then backward, then forward, ... (turns the direction at each end instead of
    // looping). Reports each turn through directionChanged().
    void setPingPong(bool pingPong);
    bool isPingPong() const { return m_pingPong; }

    // Seconds; exact seeks. Position and duration are 0 when nothing is loaded.
    void seek(double seconds);
    double position() const;
    double duration() const;
    // Frames per second the loaded file declares, 0 before it is known or when it declares none.
    double frameRate() const;
    // Video size of the loaded file, empty before it is known.
    QSize videoSize() const;
    // True while a file is loaded and playing (false before its first frame, after stop() and
    // after an error): owners show black otherwise.
    bool hasVideo() const { return m_videoReady; }
    // True once the loaded file's first frame was drawn.
    bool hasShownFirstFrame() const { return m_firstFrameShown; }
    // True from load() until the file's first frame is decoded or it failed: nothing to show yet.
    bool isLoading() const { return m_loading; }

    // Decoding on the graphics device where one can ("hwdec=auto-safe"), else on the processor.
    void setHardwareDecoding(bool on);
    // Threads decoding on the processor, from the next file loaded on; 0 lets the decoder choose
    // (one per core and one more).
    void setDecoderThreads(int threads);
    // Threads turning decoded frames into the software renderer's pixels, from its next frame on;
    // 0 lets mpv choose (one per core).
    void setConversionThreads(int threads);

    // Rendering without OpenGL: libmpv's software renderer draws into memory the caller owns.
    // False when libmpv refused. A suspended player makes it when it resumes.
    bool createSoftwareRenderContext();
    bool hasSoftwareRenderContext() const { return m_render && m_software; }
    // Draws the current frame into `image` (QImage::Format_RGB32, any size), scaled and cut as set;
    // first waits for the frame's display time unless told not to. May be called from a worker
    // thread (one call at a time per player, while the player lives).
    void renderSoftware(QImage& image, bool waitForDisplayTime = true);
    // Emits frameReady if mpv has a frame newer than the one drawn last (an owner whose drawing
    // was under way when mpv said so asks again once it is done).
    void checkForNewFrame() { onRenderUpdate(); }
    // Emits firstFrameShown now if the first frame was drawn and its signal still waits in the
    // event queue (an owner calls it once the frame is on its way to the screen).
    void deliverFirstFrameShown();

    // Rendering, GL context current. createRenderContext returns false when libmpv refused.
    bool createRenderContext(GetProcAddress getProcAddress, void* context = nullptr);
    void destroyRenderContext();
    bool hasRenderContext() const { return m_render != nullptr; }
    // Draws the current frame into framebuffer `fbo` of `size` pixels. flipY for Qt's
    // framebuffers (which are upside down for mpv).
    void render(unsigned int fbo, const QSize& size, bool flipY = true);
    // Tell mpv a frame was put on screen (improves its timing; optional).
    void reportSwap();

    mpv_handle* handle() const { return m_mpv; }

    // Tests: while held, every player keeps the files it is asked to play waiting, as before its
    // render context exists; letting go opens them.
    static void holdFilesForTesting(bool hold);

    // Players and render contexts of this process that exist now (what a long run must not pile up).
    static int liveCount();
    // mpv instances open in this process (a suspended player holds none).
    static int liveHandles();
    static int liveRenderContexts();

Q_SIGNALS:
    // mpv has a new frame to draw: repaint.
    void frameReady();
    // The loaded file's first frame has been drawn.
    void firstFrameShown();
    void fileLoaded();
    // Playback has restarted after a seek (or the start of a file): the picture at the new place
    // is ready.
    void playbackRestarted();
    // The file could not be opened or played (missing, not a video, decode error).
    void errorOccurred(const QString& message);
    // Played to the end with looping off (and not ping-pong).
    void endReached();
    void directionChanged(MpvPlayer::Direction direction);

protected:
    bool event(QEvent* event) override;

private:
    struct CallbackBridge;
    void announceFirstFrame();
    static void wakeupCallback(void* data);
    static int openRemoteStream(void* data, char* uri, mpv_stream_cb_info* info);
    static void renderUpdateCallback(void* data);
    void drainEvents();
    void onRenderUpdate();
    void startPendingFile();
    void setOption(const char* name, const char* value);
    void setProperty(const char* name, const char* value);
    // Sets a property (format: an mpv_format), queued instead of waited for while queueRequests().
    void sendProperty(const char* name, int format, void* data);
    bool queueRequests() const;
    void applyLoopMode();
    void applyAccessMode();
    void openHandle();
    void closeHandle();
    void remember(const char* name, const QByteArray& value);
    void rememberPlace();

    mpv_handle* m_mpv = nullptr;
    mpv_render_context* m_render = nullptr;
    CallbackBridge* m_bridge = nullptr;
    QString m_file;
    bool m_pendingLoad = false;
    bool m_remote = false;
    double m_readAheadSeconds = 3.0;
    bool m_software = false;
    std::atomic<bool> m_videoReady = false;
    std::atomic<bool> m_firstFrameShown = false;
    // libmpv's render functions may run on any thread, but never two at once.
    std::mutex m_renderLock;
    bool m_loading = false; // main thread only
    // mpv's events run behind the calls made to it: after a load, news of the file it replaces
    // (a restart from its loop or a seek, its end) may still be on the way. Each load is told
    // apart by mpv's playlist entry: events count only from the start of the entry the last load
    // made (main thread only).
    quint64 m_loadSerial = 0;
    qint64 m_entry = -1;        // the entry of the last load, -1 until mpv has answered it
    qint64 m_startedEntry = -1; // the entry mpv started last
    bool m_entryStarted = false;
    int m_queuedRequests = 0; // main thread only
    bool m_paused = false;
    bool m_muted = true;
    bool m_looping = true;
    bool m_aspectFill = true;
    bool m_pingPong = false;
    double m_speed = 1.0;
    Direction m_direction = Direction::Forward;
    // Every property set, in order, so that a resumed mpv starts with the same settings.
    std::vector<std::pair<QByteArray, QByteArray>> m_settings;
    bool m_suspended = false;
    bool m_resumeSoftware = false;
    // Where the next file load starts (0: at the beginning), and what the file told before mpv went.
    double m_resumeAt = 0;
    double m_knownDuration = 0;
    double m_knownFrameRate = 0;
    QSize m_knownSize;
};
