// Reading the frames of a small video file of any content: no crash, no write outside a buffer.
#include "FuzzSupport.h"
#include "Platform/Media/VideoReader.h"

#include <QFile>
#include <QTemporaryDir>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("input.bin"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    auto reader = VideoReader::open(path);
    if (!reader.ok())
        return 0;
    VideoReader& r = *reader.value();
    // Huge declared sizes are left to the decoder's own limits; the fuzzer keeps frames small.
    if (qint64(r.width()) * r.height() > 4096 * 4096)
        return 0;
    for (int i = 0; i < 8; ++i) {
        auto frame = r.nextFrame();
        if (!frame.ok())
            break;
    }
    (void)r.frameAt(0.05);
    return 0;
}
