#include "MpvPlayer.h"
#include "VideoWindow.h"
#include "Platform/Http/RemoteMediaReader.h"

#include <algorithm>
#include <atomic>

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QImage>
#include <QMetaObject>
#include <QPointer>
#include <mpv/client.h>
#include <mpv/render_gl.h>
#include <mpv/render.h>
#include <mpv/stream_cb.h>
#include <dlfcn.h>
#include <mutex>

// mpv calls back from its own threads. The bridge outlives the player's QObject until mpv is
// gone, and the lock makes sure no event is posted to a player that is being destroyed.
struct MpvPlayer::CallbackBridge {
    std::mutex mutex;
    MpvPlayer* target = nullptr;
    // The address rule of the remote address loaded last, read by mpv's thread as it opens it.
    std::function<bool(const QUrl&)> localAddressAllowed;

    template <typename Method>
    void post(Method method)
    {
        std::lock_guard lock(mutex);
        if (target)
            QMetaObject::invokeMethod(target, method, Qt::QueuedConnection);
    }
};

void MpvPlayer::wakeupCallback(void* data) { static_cast<CallbackBridge*>(data)->post(&MpvPlayer::drainEvents); }

namespace {
// Remote addresses reach mpv as "<remoteProtocol>://<address>", read by our own reader: mpv's
// own network access is never used.
constexpr char remoteProtocol[] = "corvana-remote";
}

int MpvPlayer::openRemoteStream(void* data, char* uri, mpv_stream_cb_info* info)
{
    auto* bridge = static_cast<CallbackBridge*>(data);
    const QByteArray text(uri);
    const QByteArray prefix = QByteArray(remoteProtocol) + "://";
    if (!text.startsWith(prefix))
        return MPV_ERROR_LOADING_FAILED;
    std::function<bool(const QUrl&)> rule;
    {
        std::lock_guard lock(bridge->mutex);
        rule = bridge->localAddressAllowed;
    }
    auto reader = std::make_unique<Http::RemoteMediaReader>(QUrl::fromEncoded(text.mid(prefix.size()), QUrl::StrictMode), rule);
    // The first answer decides whether anything plays: a refused address opens nothing.
    if (reader->size() < 0 && reader->error() != 0)
        return MPV_ERROR_LOADING_FAILED;
    info->cookie = reader.release();
    info->read_fn = [](void* cookie, char* buffer, uint64_t bytes) -> int64_t {
        return static_cast<Http::RemoteMediaReader*>(cookie)->read(buffer, qint64(std::min<uint64_t>(bytes, 1 << 30)));
    };
    info->seek_fn = [](void* cookie, int64_t offset) -> int64_t {
        return static_cast<Http::RemoteMediaReader*>(cookie)->seek(offset) ? offset : int64_t(MPV_ERROR_GENERIC);
    };
    info->size_fn = [](void* cookie) -> int64_t {
        const qint64 size = static_cast<Http::RemoteMediaReader*>(cookie)->size();
        return size >= 0 ? size : int64_t(MPV_ERROR_UNSUPPORTED);
    };
    info->close_fn = [](void* cookie) { delete static_cast<Http::RemoteMediaReader*>(cookie); };
    info->cancel_fn = [](void* cookie) { static_cast<Http::RemoteMediaReader*>(cookie)->cancel(); };
    return 0;
}

void MpvPlayer::renderUpdateCallback(void* data)
{
    static_cast<CallbackBridge*>(data)->post(&MpvPlayer::onRenderUpdate);
}

namespace {
std::atomic<int> livePlayers{0};
std::atomic<int> liveContexts{0};
std::atomic<int> liveMpvHandles{0};
}

namespace {
bool filesHeld = false;
QList<QPointer<MpvPlayer>>& heldPlayers()
{
    static QList<QPointer<MpvPlayer>> players;
    return players;
}
}

void MpvPlayer::holdFilesForTesting(bool hold)
{
    filesHeld = hold;
    if (hold)
        return;
    const QList<QPointer<MpvPlayer>> held = std::exchange(heldPlayers(), {});
    for (const QPointer<MpvPlayer>& player : held)
        if (player)
            player->startPendingFile();
}

int MpvPlayer::liveCount() { return livePlayers.load(); }
int MpvPlayer::liveRenderContexts() { return liveContexts.load(); }
int MpvPlayer::liveHandles() { return liveMpvHandles.load(); }

const MpvPlayer::DecodingPath& MpvPlayer::decodingPath()
{
    static const DecodingPath path = [] {
        const DecodingPath software{"no", "no", QStringLiteral("software (no usable VA-API device)")};
        if (VideoWindow::softwareOpenGLForced())
            return DecodingPath{"no", "no", QStringLiteral("software (software OpenGL)")};
        QString node;
        for (const QFileInfo& entry : QDir(QStringLiteral("/dev/dri")).entryInfoList({QStringLiteral("renderD*")}, QDir::System))
            if (entry.isReadable() && entry.isWritable()) {
                node = entry.absoluteFilePath();
                break;
            }
        if (node.isEmpty())
            return software;
        void* va = dlopen("libva.so.2", RTLD_LAZY | RTLD_LOCAL);
        if (!va)
            return software;
        dlclose(va);
        // Decoded frames are copied back to memory: no GL interop is needed (none is loaded),
        // and mpv decodes in software what the device cannot.
        return DecodingPath{"vaapi-copy", "no", QStringLiteral("VA-API (copy-back) on ") + node};
    }();
    return path;
}

MpvPlayer::MpvPlayer(QObject* parent, bool suspended) : QObject(parent)
{
    ++livePlayers;
    m_bridge = new CallbackBridge;
    m_bridge->target = this;
    m_suspended = suspended;
    if (!suspended)
        openHandle();
}

void MpvPlayer::openHandle()
{
    m_mpv = mpv_create();
    if (!m_mpv)
        return;
    // Nothing from the user's mpv set-up, no scripts, no network helpers, no terminal or input.
    setOption("config", "no");
    setOption("load-scripts", "no");
    // Nor mpv's built-in scripts (statistics page, console, automatic profiles): each starts a
    // script interpreter on a thread of its own, which slows every start and holds memory.
    setOption("load-stats-overlay", "no");
    setOption("load-osd-console", "no");
    setOption("load-auto-profiles", "no");
    setOption("ytdl", "no");
    setOption("vo", "libmpv");
    setOption("video-latency-hacks", "yes");
    const DecodingPath& decoding = decodingPath();
    setOption("hwdec", decoding.hwdec.constData());
    setOption("gpu-hwdec-interop", decoding.interop.constData());
    setOption("terminal", "no");
    setOption("input-default-bindings", "no");
    setOption("input-vo-keyboard", "no");
    setOption("osc", "no");
    setOption("idle", "yes");
    setOption("keepaspect", "yes");
    // Frames are handed over at their display time and render() never waits for one: a render
    // call blocked on mpv's frame timing can otherwise wait for good and freeze the event loop.
    setOption("video-timing-offset", "0");
    // Local files only (until loadRemote): no references from playlists or containers out to
    // the network.
    setOption("access-references", "no");
    setOption("load-unsafe-playlists", "no");
    setOption("demuxer-lavf-o", "protocol_whitelist=[file]");
    setOption("stream-lavf-o", "protocol_whitelist=[file]");
    setOption("network-timeout", "15");
    setOption("aid", "no");
    setOption("mute", "yes");
    setOption("loop-file", "inf");
    setOption("panscan", "1.0");
    // What was set before (a resumed player) holds again from the start.
    for (const auto& [name, value] : m_settings)
        setOption(name.constData(), value.constData());
    if (mpv_initialize(m_mpv) < 0) {
        mpv_terminate_destroy(m_mpv);
        m_mpv = nullptr;
        return;
    }
    ++liveMpvHandles;
    mpv_stream_cb_add_ro(m_mpv, remoteProtocol, m_bridge, &MpvPlayer::openRemoteStream);
    mpv_observe_property(m_mpv, 0, "eof-reached", MPV_FORMAT_FLAG);
    mpv_set_wakeup_callback(m_mpv, &MpvPlayer::wakeupCallback, m_bridge);
}

void MpvPlayer::closeHandle()
{
    if (!m_mpv)
        return;
    mpv_set_wakeup_callback(m_mpv, nullptr, nullptr);
    mpv_terminate_destroy(m_mpv);
    m_mpv = nullptr;
    --liveMpvHandles;
}

MpvPlayer::~MpvPlayer()
{
    --livePlayers;
    {
        std::lock_guard lock(m_bridge->mutex);
        m_bridge->target = nullptr;
    }
    destroyRenderContext();
    closeHandle();
    delete m_bridge;
}

bool MpvPlayer::suspend()
{
    if (m_suspended)
        return true;
    if (m_render && !m_software)
        return false;
    rememberPlace();
    m_resumeSoftware = m_software;
    destroyRenderContext();
    closeHandle();
    m_suspended = true;
    m_videoReady = false;
    // Waiting for its first frame again, as after load().
    m_loading = !m_file.isEmpty();
    m_queuedRequests = 0;
    m_pendingLoad = !m_file.isEmpty();
    return true;
}

void MpvPlayer::rememberPlace()
{
    // Only while a video output exists: without one mpv no longer knows the place.
    if (!m_mpv || !m_render || m_file.isEmpty() || m_pendingLoad || !m_videoReady)
        return;
    m_resumeAt = position();
    m_knownDuration = duration();
    m_knownFrameRate = frameRate();
    m_knownSize = videoSize();
}

void MpvPlayer::resume()
{
    if (!m_suspended)
        return;
    m_suspended = false;
    openHandle();
    if (!m_mpv)
        return;
    if (!m_file.isEmpty()) {
        m_pendingLoad = true;
        m_loading = true;
    }
    if (m_resumeSoftware)
        createSoftwareRenderContext();
}

void MpvPlayer::remember(const char* name, const QByteArray& value)
{
    for (auto& setting : m_settings)
        if (setting.first == name) {
            setting.second = value;
            return;
        }
    m_settings.emplace_back(QByteArray(name), value);
}

void MpvPlayer::setOption(const char* name, const char* value) { mpv_set_option_string(m_mpv, name, value); }

namespace {
// Marks the replies to requests queued by setProperty and setSpeed.
constexpr uint64_t queuedRequest = 1;
// Marks the reply to each load (plus the load's serial number).
constexpr uint64_t loadRequest = uint64_t(1) << 32;
}

bool MpvPlayer::queueRequests() const
{
    // While a file loads, mpv's core thread decodes its first frames and looks at requests only
    // between them (a heavy first frame keeps it away for 0.1-0.3 s): a request is then queued
    // instead of waited for. Until the queued ones are done, later requests queue behind them,
    // so that every request is carried out in the order it was made.
    return m_loading || m_queuedRequests > 0;
}

void MpvPlayer::sendProperty(const char* name, int format, void* data)
{
    if (!m_mpv)
        return;
    const auto mpvFormat = mpv_format(format);
    if (!queueRequests())
        mpv_set_property(m_mpv, name, mpvFormat, data);
    else if (mpv_set_property_async(m_mpv, queuedRequest, name, mpvFormat, data) >= 0)
        ++m_queuedRequests;
}

void MpvPlayer::setProperty(const char* name, const char* value)
{
    remember(name, QByteArray(value));
    sendProperty(name, MPV_FORMAT_STRING, &value);
}

void MpvPlayer::load(const QString& filePath)
{
    if (filePath.isEmpty()) {
        stop();
        return;
    }
    // An absolute path can never read as a URL ("scheme://...") to mpv.
    m_file = QFileInfo(filePath).absoluteFilePath();
    m_resumeAt = 0;
    m_knownDuration = m_knownFrameRate = 0;
    m_knownSize = {};
    m_remote = false;
    m_videoReady = false;
    m_firstFrameShown = false;
    m_loading = true;
    m_pendingLoad = true;
    if (m_render)
        startPendingFile();
}

bool MpvPlayer::loadRemote(const QUrl& url, double readAheadSeconds, std::function<bool(const QUrl&)> localAddressAllowed)
{
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        stop();
        Q_EMIT errorOccurred(QStringLiteral("%1: only http and https addresses are played")
                                 .arg(url.toDisplayString(QUrl::RemoveUserInfo)));
        return false;
    }
    m_file = url.toString(QUrl::FullyEncoded);
    {
        std::lock_guard lock(m_bridge->mutex);
        m_bridge->localAddressAllowed = std::move(localAddressAllowed);
    }
    m_resumeAt = 0;
    m_knownDuration = m_knownFrameRate = 0;
    m_knownSize = {};
    m_remote = true;
    m_readAheadSeconds = readAheadSeconds > 0 ? readAheadSeconds : 3.0;
    m_videoReady = false;
    m_firstFrameShown = false;
    m_loading = true;
    m_pendingLoad = true;
    if (m_render)
        startPendingFile();
    return true;
}

void MpvPlayer::applyAccessMode()
{
    // Set right before each loadfile: mpv reads these when it opens the next file.
    // A remote address is read through our own reader (openRemoteStream): FFmpeg may then open
    // no protocol at all, so nothing inside the media reaches out past the address rule.
    const char* whitelist = m_remote ? "protocol_whitelist=[none]" : "protocol_whitelist=[file]";
    setProperty("demuxer-lavf-o", whitelist);
    setProperty("stream-lavf-o", whitelist);
    if (m_remote) {
        const QByteArray seconds = QByteArray::number(m_readAheadSeconds, 'f', 2);
        setProperty("cache", "yes");
        setProperty("demuxer-readahead-secs", seconds.constData());
        // The cache stays small whatever the address serves.
        setProperty("demuxer-max-bytes", "32MiB");
        setProperty("demuxer-max-back-bytes", "16MiB");
        setProperty("aid", "no");
    } else {
        setProperty("cache", "auto");
        setProperty("aid", m_muted ? "no" : "auto");
    }
}

void MpvPlayer::startPendingFile()
{
    if (!m_mpv || !m_pendingLoad || m_file.isEmpty())
        return;
    if (filesHeld) {
        heldPlayers().append(this);
        return;
    }
    m_pendingLoad = false;
    applyAccessMode();
    // mpv reports a file's start (and the player its first frame) only once the file's first frame
    // has reached the render context: until then the render context still holds the last frame
    // of the file before. Loops and seeks within the file keep the shorter seam (see openHandle).
    const char* waitForFirstFrame = "no";
    sendProperty("video-latency-hacks", MPV_FORMAT_STRING, &waitForFirstFrame);
    const QByteArray path = m_remote ? QByteArray(remoteProtocol) + "://" + m_file.toUtf8() : m_file.toUtf8();
    const QByteArray start = QByteArray::number(std::max(0.0, m_resumeAt), 'f', 6);
    m_resumeAt = 0;
    // Named arguments: the positions of loadfile's arguments differ between mpv versions.
    char name[] = "name", url[] = "url", flags[] = "flags", options[] = "options", startKey[] = "start";
    mpv_node startValue{};
    startValue.format = MPV_FORMAT_STRING;
    startValue.u.string = const_cast<char*>(start.constData());
    char* optionKeys[] = {startKey};
    mpv_node_list optionList{1, &startValue, optionKeys};
    mpv_node values[4] = {};
    values[0].format = MPV_FORMAT_STRING;
    values[0].u.string = const_cast<char*>("loadfile");
    values[1].format = MPV_FORMAT_STRING;
    values[1].u.string = const_cast<char*>(path.constData());
    values[2].format = MPV_FORMAT_STRING;
    values[2].u.string = const_cast<char*>("replace");
    values[3].format = MPV_FORMAT_NODE_MAP;
    values[3].u.list = &optionList;
    char* keys[] = {name, url, flags, options};
    mpv_node_list argumentList{4, values, keys};
    mpv_node command{};
    command.format = MPV_FORMAT_NODE_MAP;
    command.u.list = &argumentList;
    // Until mpv starts this file, what it reports is about the file before.
    ++m_loadSerial;
    m_entry = m_startedEntry = -1;
    m_entryStarted = false;
    mpv_command_node_async(m_mpv, loadRequest + m_loadSerial, &command);
}

void MpvPlayer::stop()
{
    m_file.clear();
    m_remote = false;
    m_pendingLoad = false;
    m_videoReady = false;
    m_firstFrameShown = false;
    m_loading = false;
    m_entry = -1;
    m_entryStarted = false;
    Q_EMIT frameReady(); // nothing to show now: the owner repaints black
    if (!m_mpv)
        return;
    const char* command[] = {"stop", nullptr};
    mpv_command_async(m_mpv, 0, command);
}

void MpvPlayer::setPaused(bool paused)
{
    m_paused = paused;
    setProperty("pause", paused ? "yes" : "no");
}

void MpvPlayer::setMuted(bool muted)
{
    m_muted = muted;
    setProperty("mute", muted ? "yes" : "no");
    // A muted player does not decode sound at all; a remote one never fetches it.
    setProperty("aid", muted || m_remote ? "no" : "auto");
}

void MpvPlayer::setLooping(bool looping)
{
    m_looping = looping;
    applyLoopMode();
}

void MpvPlayer::setPingPong(bool pingPong)
{
    m_pingPong = pingPong;
    applyLoopMode();
}

void MpvPlayer::applyLoopMode()
{
    // Ping-pong holds the file open at each end (keep-open) and turns the direction there.
    setProperty("loop-file", m_looping && !m_pingPong ? "inf" : "no");
    setProperty("keep-open", m_pingPong ? "always" : "no");
}

void MpvPlayer::setAspectFill(bool fill)
{
    m_aspectFill = fill;
    setProperty("panscan", fill ? "1.0" : "0.0");
}

void MpvPlayer::setSpeed(double speed)
{
    if (!(speed > 0))
        return;
    m_speed = speed;
    remember("speed", QByteArray::number(speed, 'g', 17));
    sendProperty("speed", MPV_FORMAT_DOUBLE, &speed);
}

void MpvPlayer::setDirection(Direction direction)
{
    if (m_direction == direction)
        return;
    m_direction = direction;
    setProperty("play-dir", direction == Direction::Forward ? "forward" : "backward");
    Q_EMIT directionChanged(direction);
}

void MpvPlayer::seek(double seconds)
{
    if (m_suspended)
        m_resumeAt = std::max(0.0, seconds);
    if (!m_mpv)
        return;
    const QByteArray target = QByteArray::number(seconds, 'f', 6);
    const char* command[] = {"seek", target.constData(), "absolute+exact", nullptr};
    mpv_command_async(m_mpv, 0, command);
}

double MpvPlayer::position() const
{
    if (m_suspended)
        return m_resumeAt;
    double value = 0;
    if (m_mpv && mpv_get_property(m_mpv, "time-pos", MPV_FORMAT_DOUBLE, &value) < 0)
        value = 0;
    return value;
}

double MpvPlayer::duration() const
{
    if (m_suspended)
        return m_file.isEmpty() ? 0 : m_knownDuration;
    double value = 0;
    if (m_mpv && mpv_get_property(m_mpv, "duration", MPV_FORMAT_DOUBLE, &value) < 0)
        value = 0;
    return value;
}

double MpvPlayer::frameRate() const
{
    if (m_suspended)
        return m_file.isEmpty() ? 0 : m_knownFrameRate;
    double value = 0;
    if (m_mpv && mpv_get_property(m_mpv, "container-fps", MPV_FORMAT_DOUBLE, &value) < 0)
        value = 0;
    return value;
}

QSize MpvPlayer::videoSize() const
{
    if (m_suspended)
        return m_file.isEmpty() ? QSize() : m_knownSize;
    int64_t w = 0, h = 0;
    if (!m_mpv || mpv_get_property(m_mpv, "width", MPV_FORMAT_INT64, &w) < 0
        || mpv_get_property(m_mpv, "height", MPV_FORMAT_INT64, &h) < 0)
        return {};
    return QSize(int(w), int(h));
}

bool MpvPlayer::createRenderContext(GetProcAddress getProcAddress, void* context)
{
    if (!m_mpv)
        return false;
    if (m_render)
        return true;
    mpv_opengl_init_params gl{getProcAddress, context};
    int advanced = 0;
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_OPENGL)},
        {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &gl},
        {MPV_RENDER_PARAM_ADVANCED_CONTROL, &advanced},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    if (mpv_render_context_create(&m_render, m_mpv, params) < 0) {
        m_render = nullptr;
        return false;
    }
    ++liveContexts;
    mpv_render_context_set_update_callback(m_render, &MpvPlayer::renderUpdateCallback, m_bridge);
    // A file that was playing in an earlier context goes on in this one from where it was.
    if (!m_file.isEmpty())
        m_pendingLoad = true;
    startPendingFile();
    return true;
}

void MpvPlayer::setHardwareDecoding(bool on) { setProperty("hwdec", on ? "auto-safe" : "no"); }

void MpvPlayer::setDecoderThreads(int threads)
{
    setProperty("vd-lavc-threads", QByteArray::number(std::max(0, threads)).constData());
}

void MpvPlayer::setConversionThreads(int threads)
{
    setProperty("zimg-threads", threads > 0 ? QByteArray::number(threads).constData() : "auto");
}

bool MpvPlayer::createSoftwareRenderContext()
{
    if (m_suspended) {
        m_resumeSoftware = true; // made when the player resumes
        return true;
    }
    if (!m_mpv)
        return false;
    if (m_render)
        return m_software;
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_SW)},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    if (mpv_render_context_create(&m_render, m_mpv, params) < 0) {
        m_render = nullptr;
        return false;
    }
    ++liveContexts;
    m_software = true;
    mpv_render_context_set_update_callback(m_render, &MpvPlayer::renderUpdateCallback, m_bridge);
    if (!m_file.isEmpty())
        m_pendingLoad = true;
    startPendingFile();
    return true;
}

void MpvPlayer::renderSoftware(QImage& image, bool waitForDisplayTime)
{
    if (!m_render || !m_software || image.isNull() || image.format() != QImage::Format_RGB32)
        return;
    int size[2] = {image.width(), image.height()};
    size_t stride = size_t(image.bytesPerLine());
    int block = waitForDisplayTime ? 1 : 0;
    // Format_RGB32 is 0xffRRGGBB in native order: bytes B, G, R, X on this (little-endian) machine.
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_SW_SIZE, size},
        {MPV_RENDER_PARAM_SW_FORMAT, const_cast<char*>("bgr0")},
        {MPV_RENDER_PARAM_SW_STRIDE, &stride},
        {MPV_RENDER_PARAM_SW_POINTER, image.bits()},
        {MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &block},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    {
        // The context may have gone (suspend) while this call waited for the lock.
        const std::lock_guard lock(m_renderLock);
        if (!m_render)
            return;
        mpv_render_context_render(m_render, params);
    }
    if (m_videoReady && !m_firstFrameShown)
        announceFirstFrame();
}

namespace {
const QEvent::Type firstFrameEvent = QEvent::Type(QEvent::registerEventType());
}

void MpvPlayer::announceFirstFrame()
{
    m_firstFrameShown = true;
    // Emitted from the event loop, not from inside the owner's paint; ahead of the frames and
    // events already waiting there (another display's first frame among them), since whoever
    // waits for it shows the window or starts work that waited for the video.
    QCoreApplication::postEvent(this, new QEvent(firstFrameEvent), Qt::HighEventPriority);
}

void MpvPlayer::deliverFirstFrameShown() { QCoreApplication::sendPostedEvents(this, firstFrameEvent); }

bool MpvPlayer::event(QEvent* event)
{
    if (event->type() != firstFrameEvent)
        return QObject::event(event);
    Q_EMIT firstFrameShown();
    return true;
}

void MpvPlayer::destroyRenderContext()
{
    if (!m_render)
        return;
    // A later render context (or a resume) goes on from here.
    rememberPlace();
    const std::lock_guard lock(m_renderLock);
    mpv_render_context_set_update_callback(m_render, nullptr, nullptr);
    mpv_render_context_free(m_render);
    --liveContexts;
    m_render = nullptr;
    m_software = false;
}

void MpvPlayer::render(unsigned int fbo, const QSize& size, bool flipY)
{
    if (!m_render || m_software || size.isEmpty())
        return;
    mpv_opengl_fbo target{int(fbo), size.width(), size.height(), 0};
    int flip = flipY ? 1 : 0;
    int block = 0;
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_OPENGL_FBO, &target},
        {MPV_RENDER_PARAM_FLIP_Y, &flip},
        {MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &block},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    mpv_render_context_render(m_render, params);
    if (m_videoReady && !m_firstFrameShown)
        announceFirstFrame();
}

void MpvPlayer::reportSwap()
{
    if (m_render)
        mpv_render_context_report_swap(m_render);
}

void MpvPlayer::onRenderUpdate()
{
    if (!m_render)
        return;
    std::unique_lock lock(m_renderLock, std::try_to_lock);
    // A worker is drawing this player right now: ask for another drawing rather than wait.
    if (!lock.owns_lock() || (mpv_render_context_update(m_render) & MPV_RENDER_UPDATE_FRAME)) {
        if (lock.owns_lock() && m_software && m_loading) {
            // Software owners show nothing of mpv's while the file loads, and mpv reports the
            // file's start only once its first frame was taken (startPendingFile): taken here,
            // undrawn, so that mpv need not wait for them. The owner draws it once it has video.
            int skip = 1, block = 0;
            mpv_render_param params[] = {
                {MPV_RENDER_PARAM_SKIP_RENDERING, &skip},
                {MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &block},
                {MPV_RENDER_PARAM_INVALID, nullptr},
            };
            mpv_render_context_render(m_render, params);
        }
        if (lock.owns_lock())
            lock.unlock();
        Q_EMIT frameReady();
    }
}

void MpvPlayer::drainEvents()
{
    while (m_mpv) {
        mpv_event* event = mpv_wait_event(m_mpv, 0);
        if (event->event_id == MPV_EVENT_NONE)
            break;
        switch (event->event_id) {
        case MPV_EVENT_COMMAND_REPLY:
            if (event->reply_userdata == loadRequest + m_loadSerial && event->error >= 0) {
                const mpv_node& result = static_cast<mpv_event_command*>(event->data)->result;
                if (result.format == MPV_FORMAT_NODE_MAP)
                    for (int i = 0; i < result.u.list->num; ++i)
                        if (qstrcmp(result.u.list->keys[i], "playlist_entry_id") == 0
                            && result.u.list->values[i].format == MPV_FORMAT_INT64)
                            m_entry = result.u.list->values[i].u.int64;
                m_entryStarted = m_entry >= 0 && m_entry == m_startedEntry;
            }
            break;
        case MPV_EVENT_START_FILE:
            m_startedEntry = static_cast<mpv_event_start_file*>(event->data)->playlist_entry_id;
            m_entryStarted = m_entry >= 0 && m_entry == m_startedEntry;
            break;
        case MPV_EVENT_FILE_LOADED:
            if (m_entryStarted)
                Q_EMIT fileLoaded();
            break;
        case MPV_EVENT_SET_PROPERTY_REPLY:
            if (event->reply_userdata == queuedRequest && m_queuedRequests > 0)
                --m_queuedRequests;
            break;
        case MPV_EVENT_PLAYBACK_RESTART: {
            // A restart of the file before (its loop, a seek) shows none of the new file.
            if (!m_entryStarted)
                break;
            const bool first = m_loading && !m_file.isEmpty();
            if (!m_file.isEmpty())
                m_videoReady = true;
            m_loading = false;
            if (first) {
                // Not waited for: the file plays on meanwhile.
                const char* shortSeam = "yes";
                mpv_set_property_async(m_mpv, 0, "video-latency-hacks", MPV_FORMAT_STRING, &shortSeam);
            }
            Q_EMIT playbackRestarted();
            // mpv may report the first frame before this event: it is drawn now.
            if (first)
                Q_EMIT frameReady();
            break;
        }
        case MPV_EVENT_END_FILE: {
            const auto* end = static_cast<mpv_event_end_file*>(event->data);
            if (!m_entryStarted || end->playlist_entry_id != m_entry)
                break; // the end of a file replaced since
            if (end->reason == MPV_END_FILE_REASON_ERROR) {
                m_videoReady = false;
                m_loading = false;
                Q_EMIT frameReady();
                Q_EMIT errorOccurred(QStringLiteral("%1: %2").arg(m_file, QString::fromUtf8(mpv_error_string(end->error))));
            } else if (end->reason == MPV_END_FILE_REASON_EOF) {
                m_loading = false;
                Q_EMIT endReached();
            }
            break;
        }
        case MPV_EVENT_PROPERTY_CHANGE: {
            const auto* property = static_cast<mpv_event_property*>(event->data);
            if (m_pingPong && property->format == MPV_FORMAT_FLAG && qstrcmp(property->name, "eof-reached") == 0
                && *static_cast<int*>(property->data)) {
                setDirection(m_direction == Direction::Forward ? Direction::Backward : Direction::Forward);
                setPaused(m_paused);
            }
            break;
        }
        default:
            break;
        }
    }
}
