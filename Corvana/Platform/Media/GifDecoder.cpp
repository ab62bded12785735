#include "GifDecoder.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>

int gifDecoderRead(GifFileType* gif, unsigned char* out, int length)
{
    auto* self = static_cast<GifDecoder*>(gif->UserData);
    const qsizetype left = self->m_bytes.size() - self->m_readPos;
    const int n = int(std::min<qsizetype>(left, length));
    if (n > 0)
        std::memcpy(out, self->m_bytes.constData() + self->m_readPos, size_t(n));
    self->m_readPos += n;
    return n;
}

namespace {
void closeGif(GifFileType*& gif)
{
    if (gif) {
        int error = 0;
        DGifCloseFile(gif, &error);
        gif = nullptr;
    }
}

// Skips the remaining blocks of an extension.
bool skipExtension(GifFileType* gif, GifByteType* block)
{
    while (block) {
        if (DGifGetExtensionNext(gif, &block) != GIF_OK)
            return false;
    }
    return true;
}
}

std::unique_ptr<GifDecoder> GifDecoder::open(QByteArray bytes, qint64 pixelLimit, QSize* tooLarge)
{
    std::unique_ptr<GifDecoder> decoder(new GifDecoder);
    decoder->m_bytes = std::move(bytes);
    decoder->m_pixelLimit = std::min(pixelLimit, maxPixels);
    if (!decoder->scan()) {
        if (tooLarge && decoder->m_tooLarge.isValid())
            *tooLarge = decoder->m_tooLarge;
        return nullptr;
    }
    const QSize canvas = decoder->canvasSize();
    if (qint64(canvas.width()) * canvas.height() > decoder->m_pixelLimit) {
        if (tooLarge)
            *tooLarge = canvas;
        return nullptr;
    }
    if (!decoder->restartDecoding())
        return nullptr;
    return decoder;
}

GifDecoder::~GifDecoder() { closeGif(m_gif); }

bool GifDecoder::scan()
{
    m_readPos = 0;
    int error = 0;
    GifFileType* gif = DGifOpen(this, gifDecoderRead, &error);
    if (!gif)
        return false;
    m_screen = QSize(gif->SWidth, gif->SHeight);
    Frame pending;
    bool ok = true;
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) != GIF_OK) {
            // A file cut after some whole frames still gives those frames.
            ok = !m_frames.empty();
            break;
        }
        if (type == TERMINATE_RECORD_TYPE)
            break;
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) != GIF_OK) {
                ok = !m_frames.empty();
                break;
            }
            if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
                GraphicsControlBlock gcb;
                DGifExtensionToGCB(block[0], block + 1, &gcb);
                pending.delaySeconds = gcb.DelayTime / 100.0;
                pending.disposal = gcb.DisposalMode;
                pending.transparentIndex = gcb.TransparentColor;
            }
            if (!skipExtension(gif, block)) {
                ok = !m_frames.empty();
                break;
            }
            continue;
        }
        if (type == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(gif) != GIF_OK) {
                ok = !m_frames.empty();
                break;
            }
            const GifImageDesc& d = gif->Image;
            pending.rect = QRect(d.Left, d.Top, d.Width, d.Height);
            // A header may declare any size up to 65535 x 65535; no real animation comes near the
            // limit, and a file beyond it is refused before anything that size is allocated.
            if (qint64(d.Width) * d.Height > m_pixelLimit) {
                m_tooLarge = QSize(d.Width, d.Height);
                ok = false;
                break;
            }
            // Walk the compressed blocks without decoding them.
            int codeSize = 0;
            GifByteType* block = nullptr;
            bool blocksOk = DGifGetCode(gif, &codeSize, &block) == GIF_OK;
            while (blocksOk && block)
                blocksOk = DGifGetCodeNext(gif, &block) == GIF_OK;
            m_frames.push_back(pending);
            pending.delaySeconds.reset();
            pending = Frame{};
            if (!blocksOk)
                break;
            continue;
        }
    }
    closeGif(gif);
    return ok && !m_frames.empty();
}

QSize GifDecoder::canvasSize() const
{
    if (m_screen.width() > 0 && m_screen.height() > 0)
        return m_screen;
    QSize size = m_screen;
    if (!m_frames.empty()) {
        const QRect first = m_frames.front().rect;
        size = QSize(std::max(size.width(), first.width()), std::max(size.height(), first.height()));
    }
    if (size.width() <= 0 || size.height() <= 0)
        return QSize(512, 512);
    return size;
}

bool GifDecoder::restartDecoding()
{
    closeGif(m_gif);
    m_readPos = 0;
    int error = 0;
    m_gif = DGifOpen(this, gifDecoderRead, &error);
    m_next = 0;
    m_broken = m_gif == nullptr;
    m_pendingDisposal = 0;
    const QSize canvas = canvasSize();
    m_canvas = QImage(canvas, QImage::Format_ARGB32);
    if (m_canvas.isNull())
        m_broken = true; // no memory for the canvas: nothing can be decoded
    else
        m_canvas.fill(Qt::transparent);
    return !m_broken;
}

QImage GifDecoder::nextFrame()
{
    if (m_broken || !m_gif || m_next >= frameCount() || m_canvas.isNull()) {
        ++m_next;
        return {};
    }
    const Frame& meta = m_frames[size_t(m_next)];
    ++m_next;

    // Find this frame's image descriptor, passing over extensions.
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(m_gif, &type) != GIF_OK || type == TERMINATE_RECORD_TYPE) {
            m_broken = true;
            return {};
        }
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(m_gif, &code, &block) != GIF_OK || !skipExtension(m_gif, block)) {
                m_broken = true;
                return {};
            }
            continue;
        }
        if (type == IMAGE_DESC_RECORD_TYPE)
            break;
    }
    if (DGifGetImageDesc(m_gif) != GIF_OK) {
        m_broken = true;
        return {};
    }
    const GifImageDesc desc = m_gif->Image;
    const ColorMapObject* colors = desc.ColorMap ? desc.ColorMap : m_gif->SColorMap;
    if (desc.Width <= 0 || desc.Height <= 0) {
        m_broken = true;
        return {};
    }
    // Rows are decoded one at a time straight onto the canvas, so memory stays at one canvas and
    // one row whatever size the frame declares; the part outside the canvas is read and dropped.
    // A frame without colours is read and skipped. The previous frame's disposal happens before
    // this frame is drawn.
    if (colors) {
        if (m_pendingDisposal == 2) {
            for (int y = std::max(0, m_pendingRect.top()); y <= std::min(m_canvas.height() - 1, m_pendingRect.bottom()); ++y) {
                auto* line = reinterpret_cast<QRgb*>(m_canvas.scanLine(y));
                for (int x = std::max(0, m_pendingRect.left()); x <= std::min(m_canvas.width() - 1, m_pendingRect.right()); ++x)
                    line[x] = 0;
            }
        } else if (m_pendingDisposal == 3 && !m_saved.isNull()) {
            m_canvas = m_saved;
        }
    }
    // A frame whose disposal restores the previous picture keeps the canvas as it is now (the
    // copy is made when the first row is drawn). A frame that fails part-way leaves the decoder
    // broken, so its half-drawn canvas is never shown.
    if (colors && meta.disposal == 3)
        m_saved = m_canvas;
    std::vector<GifPixelType> row(size_t(desc.Width));
    const int firstX = std::max(0, desc.Left), endX = std::min(m_canvas.width(), desc.Left + desc.Width);
    auto readRow = [&](int r) {
        if (DGifGetLine(m_gif, row.data(), desc.Width) != GIF_OK)
            return false;
        const int y = desc.Top + r;
        if (!colors || y < 0 || y >= m_canvas.height())
            return true;
        auto* line = reinterpret_cast<QRgb*>(m_canvas.scanLine(y));
        for (int x = firstX; x < endX; ++x) {
            const int index = row[size_t(x - desc.Left)];
            if (index == meta.transparentIndex || index >= colors->ColorCount)
                continue;
            const GifColorType c = colors->Colors[index];
            line[x] = qRgba(c.Red, c.Green, c.Blue, 255);
        }
        return true;
    };
    bool ok = true;
    if (desc.Interlace) {
        static const int start[] = {0, 4, 2, 1};
        static const int step[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4 && ok; ++pass)
            for (int r = start[pass]; r < desc.Height && ok; r += step[pass])
                ok = readRow(r);
    } else {
        for (int r = 0; r < desc.Height && ok; ++r)
            ok = readRow(r);
    }
    if (!ok) {
        m_broken = true;
        return {};
    }
    if (!colors)
        return {};
    m_pendingDisposal = meta.disposal;
    m_pendingRect = QRect(desc.Left, desc.Top, desc.Width, desc.Height);
    return m_canvas;
}
