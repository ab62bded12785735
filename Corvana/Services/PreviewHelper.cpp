#include "PreviewHelper.h"

#include "Platform/Media/VideoReader.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QPainter>

namespace {
// Encodes as PNG and writes the bytes; whether PNG data was made.
bool writePNG(const QImage& image, const QUrl& destination)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (image.isNull() || !image.save(&buffer, "PNG") || png.isEmpty())
        return false;
    QFile file(destination.toLocalFile());
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(png);
    return true;
}
}

namespace PreviewHelper {
bool writeVideoSnapshot(const QUrl& video, const QUrl& destination)
{
    if (!video.isLocalFile())
        return false;
    for (double seconds : {1.0, 0.25}) {
        const auto frame = VideoReader::stillFrame(video.toLocalFile(), seconds);
        if (frame.ok() && writePNG(frame.value(), destination))
            return true;
    }
    return false;
}

bool writeImagePreview(const QUrl& image, const QUrl& destination)
{
    if (!image.isLocalFile())
        return false;
    QImageReader reader(image.toLocalFile());
    reader.setAutoTransform(true);
    const QImage source = reader.read();
    if (source.isNull() || source.width() <= 0 || source.height() <= 0)
        return false;
    const double aspect = double(source.width()) / double(source.height());
    const double width = aspect > 16.0 / 9.0 ? 1280.0 : 720.0 * aspect;
    const double height = aspect > 16.0 / 9.0 ? 1280.0 / aspect : 720.0;
    const QSize pixels{int(width), int(height)};
    if (pixels.isEmpty())
        return false;
    QImage target(pixels, QImage::Format_ARGB32);
    target.fill(Qt::transparent);
    QPainter painter(&target);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(0, 0, width, height), source);
    painter.end();
    return writePNG(target, destination);
}
}
