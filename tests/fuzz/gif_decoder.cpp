// The GIF decoder on any bytes: no crash, no allocation beyond its limits, every frame the
// canvas's size.
#include "FuzzSupport.h"
#include "Platform/Media/GifDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto decoder = GifDecoder::open(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (!decoder)
        return 0;
    const QSize canvas = decoder->canvasSize();
    if (qint64(canvas.width()) * canvas.height() > GifDecoder::maxPixels)
        FuzzSupport::violated("canvas beyond the limit");
    for (int i = 0; i < decoder->frameCount() && i < 64; ++i) {
        const QImage frame = decoder->nextFrame();
        if (!frame.isNull() && frame.size() != canvas)
            FuzzSupport::violated("frame of another size than the canvas");
    }
    return 0;
}
