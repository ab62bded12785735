#pragma once
#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QSize>
#include <memory>
#include <optional>
#include <vector>

struct GifFileType;

// Reads an animated GIF held in memory with giflib: the frame list with each frame's delay is read
// up front without decoding pixels, then frames are decoded one at a time onto the canvas, with
// each frame's disposal applied, so memory stays at one canvas whatever the frame count.
class GifDecoder {
public:
    struct Frame {
        QRect rect;                           // where the frame's pixels land on the canvas
        std::optional<double> delaySeconds;   // from the frame's graphic control block; none without one
        int disposal = 0;                     // 0/1 keep, 2 clear to transparent, 3 restore previous
        int transparentIndex = -1;
    };

    // The largest canvas or frame area accepted (64 megapixels): a file declaring more is refused.
    static constexpr qint64 maxPixels = 64ll << 20;

    // Null when the bytes are not a GIF giflib can walk, or declare a canvas or frame beyond
    // `pixelLimit` (at most maxPixels); nothing of the canvas's size is allocated then. For a file
    // refused for its size, `tooLarge` (when given) receives the canvas or frame size refused.
    static std::unique_ptr<GifDecoder> open(QByteArray bytes, qint64 pixelLimit = maxPixels, QSize* tooLarge = nullptr);
    ~GifDecoder();

    int frameCount() const { return int(m_frames.size()); }
    const Frame& frame(int index) const { return m_frames[size_t(index)]; }
    // The logical screen size of the header (0 x 0 when the header leaves it out).
    QSize screenSize() const { return m_screen; }
    // The header's screen size, else per axis the larger of it and the first frame's size, else
    // 512 x 512.
    QSize canvasSize() const;

    // Decodes the next frame (frames come in order) onto the canvas and gives the whole canvas
    // (ARGB32, transparent where nothing was drawn). Null when that frame cannot be decoded; once
    // the data is damaged every later frame is null too.
    QImage nextFrame();

private:
    GifDecoder() = default;
    bool scan();
    bool restartDecoding();

    QByteArray m_bytes;
    qint64 m_pixelLimit = maxPixels;
    QSize m_tooLarge;     // the frame that made the scan stop for its size
    qsizetype m_readPos = 0;
    QSize m_screen;
    std::vector<Frame> m_frames;

    GifFileType* m_gif = nullptr;
    int m_next = 0;
    bool m_broken = false;
    QImage m_canvas;
    QImage m_saved;       // the canvas before a frame whose disposal restores the previous picture
    int m_pendingDisposal = 0;
    QRect m_pendingRect;

    friend int gifDecoderRead(GifFileType*, unsigned char*, int);
};
