/*
 * Writes test images to disk or memory. giflib builds GIFs from solid-colour frame rectangles with
 * chosen delays. libheif encodes one-colour HEIC or AVIF pictures. A 1 x 1 PNG gets its IHDR size
 * rewritten and its CRC recomputed. A hand-built GIF byte string declares sizes that its image
 * data does not fill. The helpers share no state and can be called in any order.
 */
#include "ImportSupport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRect>
#include <QtEndian>

#include <gif_lib.h>
#include <libheif/heif.h>

#include <memory>

namespace ImportSupport {
bool writeGif(const QString& path, QSize screen, const std::vector<GifFrame>& frames)
{
    // Palette: 0 black, 1.. the frames' colours.
    std::vector<GifColorType> colors(256, GifColorType{0, 0, 0});
    // Frame i paints with palette index i + 1, so index 0 stays black for canvas no frame covers;
    // stopping at 255 keeps writes inside the 256 entries.
    for (size_t i = 0; i < frames.size() && i < 255; ++i)
        colors[i + 1] = GifColorType{GifByteType(frames[i].color.red()), GifByteType(frames[i].color.green()),
                                     GifByteType(frames[i].color.blue())};
    int error = 0;
    GifFileType* gif = EGifOpenFileName(QFile::encodeName(path).constData(), false, &error);
    if (!gif)
        return false;
    ColorMapObject* map = GifMakeMapObject(256, colors.data());
    // GIF89 is needed for the graphic control extensions that carry the delays.
    EGifSetGifVersion(gif, true);
    bool ok = EGifPutScreenDesc(gif, screen.width(), screen.height(), 8, 0, map) == GIF_OK;
    for (size_t i = 0; ok && i < frames.size(); ++i) {
        const GifFrame& f = frames[i];
        // A negative delay, as -1, writes no graphic control block at all; otherwise delayCs is in
        // hundredths of a second.
        if (f.delayCs >= 0) {
            GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, f.delayCs, NO_TRANSPARENT_COLOR};
            GifByteType ext[4];
            const size_t len = EGifGCBToExtension(&gcb, ext);
            ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(len), ext) == GIF_OK;
        }
        ok = ok && EGifPutImageDesc(gif, f.rect.x(), f.rect.y(), f.rect.width(), f.rect.height(), false, nullptr) == GIF_OK;
        if (!ok)
            break;
        // Every pixel of frame i gets index i + 1, so frame 0 is a solid rectangle of palette
        // entry 1.
        std::vector<GifPixelType> row(size_t(f.rect.width()), GifPixelType(i + 1));
        for (int y = 0; ok && y < f.rect.height(); ++y)
            ok = EGifPutLine(gif, row.data(), f.rect.width()) == GIF_OK;
    }
    GifFreeMapObject(map);
    if (gif)
        ok = EGifCloseFile(gif, &error) == GIF_OK && ok;
    return ok;
}

bool writeHeic(const QString& path, QSize size, const QColor& color)
{
    heif_context* ctx = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    const heif_compression_format format = path.endsWith(QLatin1String(".avif"), Qt::CaseInsensitive) ? heif_compression_AV1
                                                                                                        : heif_compression_HEVC;
    if (heif_context_get_encoder_for_format(ctx, format, &encoder).code != heif_error_Ok) {
        heif_context_free(ctx);
        return false;
    }
    heif_image* image = nullptr;
    heif_image_create(size.width(), size.height(), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
    heif_image_add_plane(image, heif_channel_interleaved, size.width(), size.height(), 8);
    int stride = 0;
    // Rows are addressed through the returned stride, which can exceed width * 3, with three bytes
    // per pixel.
    uint8_t* data = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            uint8_t* p = data + y * stride + x * 3;
            p[0] = uint8_t(color.red());
            p[1] = uint8_t(color.green());
            p[2] = uint8_t(color.blue());
        }
    heif_encoder_set_lossy_quality(encoder, 90);
    bool ok = heif_context_encode_image(ctx, image, encoder, nullptr, nullptr).code == heif_error_Ok;
    ok = ok && heif_context_write_to_file(ctx, QFile::encodeName(path).constData()).code == heif_error_Ok;
    heif_encoder_release(encoder);
    heif_image_release(image);
    heif_context_free(ctx);
    return ok;
}

bool writeHugePngHeader(const QString& path, QSize size)
{
    QImage tiny(1, 1, QImage::Format_RGB32);
    tiny.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!tiny.save(&buffer, "PNG"))
        return false;
    // IHDR data starts at byte 16: width, height; its CRC covers type and data (bytes 12..29).
    qToBigEndian<quint32>(quint32(size.width()), png.data() + 16);
    // Both fields are big-endian: a width of 100000 becomes bytes 00 01 86 A0 at offsets 16..19.
    qToBigEndian<quint32>(quint32(size.height()), png.data() + 20);
    quint32 crc = 0xFFFFFFFFu;
    // Bitwise CRC-32 with PNG's reflected polynomial over the 17 bytes of chunk type and IHDR
    // data; the result replaces the old CRC at byte 29.
    for (int i = 12; i < 29; ++i) {
        crc ^= quint8(png[i]);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xFFFFFFFFu;
    qToBigEndian<quint32>(crc, png.data() + 29);
    QFile file(path);
    // The IDAT still holds one pixel, so the file announces far more pixels than it contains.
    return file.open(QIODevice::WriteOnly) && file.write(png) == png.size();
}

QByteArray gifDeclaring(quint16 screenW, quint16 screenH, quint16 frameW, quint16 frameH, int frames)
{
    auto le16 = [](quint16 v) { return QByteArray(1, char(v & 0xff)) + QByteArray(1, char(v >> 8)); };
    // For one frame: 6 signature + 7 screen descriptor + 6 palette + 10 image descriptor + 5 data
    // + 1 trailer = 35 bytes.
    QByteArray gif("GIF89a");
    // Packed byte 0x80 sets the global-table flag with size field 0, giving 2^(0+1) = 2 entries.
    gif += le16(screenW) + le16(screenH) + QByteArray("\x80\x00\x00", 3); // 2-colour global table
    gif += QByteArray("\x00\x00\x00\xff\xff\xff", 6);
    for (int i = 0; i < frames; ++i) {
        // Each frame sits at 0,0 with packed byte 0, so it has no local colour table.
        gif += QByteArray(1, ',') + le16(0) + le16(0) + le16(frameW) + le16(frameH) + QByteArray(1, '\0');
        gif += QByteArray("\x02\x02\x44\x01\x00", 5); // LZW minimum code size 2, one block, end
    }
    gif += QByteArray(1, ';');
    return gif;
}

QStringList entries(const QString& folder)
{
    // Hidden and system entries are included, . and .. left out, and names come sorted.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}
}
