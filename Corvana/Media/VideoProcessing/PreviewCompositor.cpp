/*
 * Builds one still picture of a project at a given time. Each visible layer is taken in stacking
 * order and supplies a picture: frame 0 of a local video, or a local image file. The picture is
 * fitted to the canvas, then passed through TimelineRenderer::compositeLayer over an opaque black
 * base. The result is rendered to a QImage through the compositor's context.
 */
#include "PreviewCompositor.h"

#include "Media/VideoProcessing/TimelineRenderer.h"
#include "Platform/Media/VideoReader.h"

Image PreviewCompositor::getLayerImageForPreview(const EditorLayer& layer, const QSizeF& canvasSize) const
{
    QImage picture;
    if (const auto* video = layer.as<EditorLayer::Video>()) {
        if (!video->url.isLocalFile())
            return {};
        // Always frame 0, so the picture is the same at every preview time; only the layer's
        // keyframes, applied later with `time`, make it differ.
        auto frame = VideoReader::stillFrame(video->url.toLocalFile(), 0);
        if (!frame.ok())
            return {};
        picture = frame.value();
    } else if (const auto* image = layer.as<EditorLayer::Image>()) {
        if (!image->url.isLocalFile())
            return {};
        picture = TimelineRenderer::readLayerImage(image->url);
    }
    if (picture.isNull())
        return {};
    // Fitted the same way TimelineRenderer::getLayerImage fits pictures, so a preview lines up
    // with a render.
    return Image::fromQImage(picture).transformed(
        TimelineRenderer::fitTransform(picture.width(), picture.height(), canvasSize));
}

std::optional<QImage> PreviewCompositor::compositePreview(const WallpaperProject& project, double time,
                                                          const QSizeF& canvasSize) const
{
    const Rect canvas{0, 0, canvasSize.width(), canvasSize.height()};
    // The solid colour has no edges; cropping it to the canvas gives the composite the canvas's
    // extent, the same crop the final image is made with.
    Image composite = Image::solid(Color{0, 0, 0, 1}).cropped(canvas);
    for (const EditorLayer* layer : TimelineRenderer::stackingOrder(project)) {
        if (!layer->properties().isVisible)
            continue;
        const Image picture = getLayerImageForPreview(*layer, canvasSize);
        if (!picture.isNull())
            composite = TimelineRenderer::compositeLayer(m_compositor, *layer, picture, composite, time, canvasSize);
    }
    // A canvas with no pixels gives a null image here, reported as no preview.
    const QImage out = m_compositor.context().createImage(composite.cropped(canvas), canvas);
    if (out.isNull())
        return std::nullopt;
    return out;
}
