#pragma once
// A window that shows one MpvPlayer drawn straight into it: no widgets, no compositing by Qt.
//
// Two drawing paths, chosen by the owner once per window:
// - Software: libmpv's software renderer draws each new frame into the window's raster backing
//   store, which reaches the X server through shared memory (cheapest under a software OpenGL
//   renderer such as llvmpipe);
// - OpenGL: an OpenGL window whose back buffer mpv draws into, decoding on the graphics device
//   where it can (for a real graphics device).
// A frame is drawn when the player has a new one, when the owner asks (requestFrame), on expose
// and on resize; never otherwise. What the owner draws above the video (setLayers) goes into the
// same frame. While the video stands still, the owner can have only a part of the window drawn
// again (requestArea): the rest of the window keeps its pixels.
//
// Uses Qt and libmpv only: the screen-saver module compiles this file into its own program.
#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>
#include <functional>

class MpvPlayer;
class QPainter;
class QWindow;

enum class VideoDrawingPath { Software, OpenGL };

class VideoWindow {
public:
    // What goes above the video in every frame. `drawOver` paints onto the software path's frame
    // (Format_RGB32, the window's size); `paintOver` paints over the OpenGL path's back buffer.
    // `present` says whether there is anything to draw at all.
    struct Layers {
        std::function<bool()> present;
        // `drawnApart`: what drawApart gave for this frame was drawn over it already.
        std::function<void(QImage& frame, bool drawnApart)> drawOver;
        std::function<void(QPainter& painter, const QSize& size)> paintOver;
        // Draws `area` of the software path's frame anew (the frame holds the last frame's pixels);
        // false when it cannot, and a whole frame is drawn instead. Optional.
        std::function<bool(QImage& frame, const QRect& area)> redrawArea = {};
        // The part of drawOver that may be drawn on another thread, asked for (on this thread) as
        // the software path starts drawing a frame's video on one: what it returns is drawn over
        // the frame there, right after the video (nothing when it returns none). Until that
        // drawing is done (waitForDrawing) the owner changes nothing it uses. Optional.
        std::function<std::function<void(QImage& frame)>()> drawApart = {};
    };

    // The system's OpenGL renderer (GL_RENDERER), looked up once; empty when there is none, and
    // when only a software renderer could answer (softwareOpenGLOnly(): nothing is asked then).
    static QString openGLRenderer();
    // The renderer as logs name it: its name, "software only (not asked)" or "none".
    static QString openGLRendererDescription();
    // Whether OpenGL here can only be a software renderer, known without making a context (which
    // loads the driver and, for a software renderer, LLVM: tens of MiB that a program drawing on
    // the software path never needs): software OpenGL is forced (LIBGL_ALWAYS_SOFTWARE), or
    // `devices` (/dev) holds no graphics device (no DRM card or render node, no NVIDIA device).
    static bool softwareOpenGLOnly();
    static bool softwareOpenGLOnly(const QByteArray& forceSoftware, const QString& devices);
    // Whether LIBGL_ALWAYS_SOFTWARE holds a value the OpenGL library takes as "on" ("0" is off).
    static bool softwareOpenGLForced();
    static bool softwareOpenGLForced(const QByteArray& forceSoftware);
    // The path that suits the system: software under llvmpipe, softpipe or no OpenGL at all.
    static VideoDrawingPath pathForRenderer(const QString& renderer);
    static const char* pathName(VideoDrawingPath path);

    // A hidden window drawing `player` (which must outlive the window's drawing: make it a child
    // of qwindow() or destroy it after the window).
    static VideoWindow* create(VideoDrawingPath path, MpvPlayer* player);
    virtual ~VideoWindow();

    virtual QWindow* qwindow() = 0;
    virtual VideoDrawingPath path() const = 0;
    MpvPlayer* player() const { return m_player; }

    void setLayers(Layers layers) { m_layers = std::move(layers); }
    // Returns once no frame of this window is being drawn on another thread (the frame drawn
    // there is finished here first).
    virtual void waitForDrawing() {}
    // Draws a frame as soon as the window can (at once on the software path, on the next update
    // on the OpenGL path).
    virtual void requestFrame() = 0;
    // Draws only `area` anew where the path can (the software path, with a redrawArea layer);
    // else a whole frame.
    virtual void requestArea(const QRect& area) = 0;

    // A picture shown in place of the video while the player is still loading its file (its first
    // picture, decoded apart): drawn as soon as the window is exposed, filling the window as the
    // player's frames do, under the layers. `shown` runs once, when it is first on its way to the
    // screen. Ignored once the player has frames of its own; let go when they take over.
    void showFirstPicture(QImage picture, std::function<void()> shown);
    bool holdsFirstPicture() const { return !m_firstPicture.isNull(); }

    // Frames drawn so far (whole ones), parts of frames drawn by requestArea, and the size of the
    // last frame.
    quint64 framesDrawn() const { return m_framesDrawn; }
    quint64 areasDrawn() const { return m_areasDrawn; }
    QSize lastFrameSize() const { return m_lastFrameSize; }

protected:
    explicit VideoWindow(MpvPlayer* player) : m_player(player) {}
    bool hasLayers() const { return m_layers.present && m_layers.present(); }
    const Layers& layers() const { return m_layers; }
    void countFrame(const QSize& size)
    {
        ++m_framesDrawn;
        m_lastFrameSize = size;
    }
    void countArea() { ++m_areasDrawn; }
    // The first picture while the player still loads its file (else null; let go once it loaded).
    const QImage& firstPicture();
    // Where a picture of `picture` pixels goes in a window of `area` to fill it, cut evenly on
    // both sides as the player's frames are.
    static QRect fillRect(const QSize& picture, const QSize& area);
    void drawFirstPicture(QPainter& painter, const QSize& area);
    // `picture` drawn over `painter`'s device of `area` pixels, or over the whole of `frame`
    // (black where it leaves any), as drawFirstPicture draws the first picture. Any thread.
    static void drawFilling(QPainter& painter, const QImage& picture, const QSize& area);
    static void paintFilling(QImage& frame, const QImage& picture);
    // The first picture was drawn into a frame that goes to the screen next (as drawFirstPicture
    // says), by other means.
    void firstPictureDrawn() { m_firstPictureDrawn = true; }
    // A frame just went to the screen: when it held the first picture (drawFirstPicture since the
    // last call), whoever waits for it hears so.
    void firstPictureOnScreen();
    virtual void firstPictureArrived() = 0;

private:
    MpvPlayer* m_player;
    Layers m_layers;
    quint64 m_framesDrawn = 0;
    quint64 m_areasDrawn = 0;
    QSize m_lastFrameSize;
    QImage m_firstPicture;
    std::function<void()> m_firstPictureShown;
    bool m_firstPictureDrawn = false;
};
