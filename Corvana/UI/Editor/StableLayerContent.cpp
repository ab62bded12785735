/*
 * Decides when a layer's canvas content may be kept, lists the layers the canvas draws, and
 * composites one layer picture onto a backdrop with a blend mode. Equality looks only at the blend
 * mode, the playing flag, the displayed size and the kind-specific source that sameSource
 * compares. blendImage first tries a painter composition mode from painterMode. Modes without one
 * go pixel by pixel through blendPixel, which handles the two plus modes itself and passes the
 * rest to the renderer's compositing through rendererOperation.
 */
#include "UI/Editor/StableLayerContent.h"

#include "Platform/Image/Compositing.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

static bool sameSource(const EditorLayer& a, const EditorLayer& b)
{
    // Kind and id are checked first, so the as<> casts below always see the same kind on both
    // sides.
    if (a.kind() != b.kind() || a.id() != b.id())
        return false;
    switch (a.kind()) {
    case EditorLayer::Kind::image: return a.as<EditorLayer::Image>()->url == b.as<EditorLayer::Image>()->url;
    case EditorLayer::Kind::video: return a.as<EditorLayer::Video>()->url == b.as<EditorLayer::Video>()->url;
    case EditorLayer::Kind::web: return a.as<EditorLayer::Web>()->html == b.as<EditorLayer::Web>()->html;
    case EditorLayer::Kind::particle:
        return a.as<EditorLayer::Particle>()->config == b.as<EditorLayer::Particle>()->config;
    // A 3D-model value is unequal even to itself, so comparing it never lets its content be kept.
    case EditorLayer::Kind::model3D: return false;
    }
    // Reached only for a kind value outside the listed cases.
    return false;
}

bool StableLayerContent::operator==(const StableLayerContent& other) const
{
    // The blend modes are compared by their underlying raw values.
    return rawValue(blendMode) == rawValue(other.blendMode) && isPlaying == other.isPlaying
        && sameSource(layer, other.layer) && displayW == other.displayW && displayH == other.displayH;
}

namespace CanvasContent {

QList<DrawnLayer> drawnLayers(const WallpaperProject& project, const QSet<QUuid>& paused)
{
    QList<DrawnLayer> drawn;
    // Indices are positions in the full layer list, hidden layers included: layers that are
    // visible, hidden, visible give indices 0 and 2.
    for (qsizetype i = 0; i < project.layers.size(); ++i) {
        const EditorLayer& layer = project.layers[i];
        if (layer.properties().isVisible)
            drawn.append({i, !paused.contains(layer.id())});
    }
    return drawn;
}

static CompositeOperation rendererOperation(CanvasBlendMode mode)
{
    switch (mode) {
    case CanvasBlendMode::normal: return CompositeOperation::SourceOver;
    case CanvasBlendMode::multiply: return CompositeOperation::Multiply;
    case CanvasBlendMode::screen: return CompositeOperation::Screen;
    case CanvasBlendMode::overlay: return CompositeOperation::Overlay;
    case CanvasBlendMode::darken: return CompositeOperation::Darken;
    case CanvasBlendMode::lighten: return CompositeOperation::Lighten;
    case CanvasBlendMode::colorDodge: return CompositeOperation::ColorDodge;
    case CanvasBlendMode::colorBurn: return CompositeOperation::ColorBurn;
    case CanvasBlendMode::softLight: return CompositeOperation::SoftLight;
    case CanvasBlendMode::hardLight: return CompositeOperation::HardLight;
    case CanvasBlendMode::difference: return CompositeOperation::Difference;
    case CanvasBlendMode::exclusion: return CompositeOperation::Exclusion;
    case CanvasBlendMode::hue: return CompositeOperation::Hue;
    case CanvasBlendMode::saturation: return CompositeOperation::Saturation;
    case CanvasBlendMode::color: return CompositeOperation::Color;
    case CanvasBlendMode::luminosity: return CompositeOperation::Luminosity;
    case CanvasBlendMode::plusLighter: return CompositeOperation::Addition;
    // blendPixel handles plusLighter and plusDarker before calling here, so these entries are not
    // reached from it; plusDarker falls through to source-over.
    case CanvasBlendMode::plusDarker: break;
    }
    return CompositeOperation::SourceOver;
}

void blendPixel(CanvasBlendMode mode, const float source[4], const float backdrop[4], float out[4])
{
    // Both plus modes add the alphas, capped at 1: 0.6 and 0.7 give 1.
    const float alpha = std::min(1.0f, source[3] + backdrop[3]);
    if (mode == CanvasBlendMode::plusLighter) {
        for (int c = 0; c < 3; ++c)
            out[c] = std::min(1.0f, source[c] + backdrop[c]);
        out[3] = alpha;
        return;
    }
    if (mode == CanvasBlendMode::plusDarker) {
        // Premultiplied: what each side lacks of its own alpha darkens the sum, so a transparent
        // source leaves the backdrop as it is and opaque colour gives max(0, s + b − 1).
        for (int c = 0; c < 3; ++c)
            out[c] = std::max(0.0f, alpha - ((source[3] - source[c]) + (backdrop[3] - backdrop[c])));
        out[3] = alpha;
        return;
    }
    Compositing::blendPixel(rendererOperation(mode), source, backdrop, out);
}


std::optional<QPainter::CompositionMode> painterMode(CanvasBlendMode mode)
{
    switch (mode) {
    case CanvasBlendMode::normal: return QPainter::CompositionMode_SourceOver;
    case CanvasBlendMode::plusLighter: return QPainter::CompositionMode_Plus;
    case CanvasBlendMode::multiply: return QPainter::CompositionMode_Multiply;
    case CanvasBlendMode::screen: return QPainter::CompositionMode_Screen;
    case CanvasBlendMode::overlay: return QPainter::CompositionMode_Overlay;
    case CanvasBlendMode::darken: return QPainter::CompositionMode_Darken;
    case CanvasBlendMode::lighten: return QPainter::CompositionMode_Lighten;
    case CanvasBlendMode::hardLight: return QPainter::CompositionMode_HardLight;
    case CanvasBlendMode::difference: return QPainter::CompositionMode_Difference;
    case CanvasBlendMode::exclusion: return QPainter::CompositionMode_Exclusion;
    default: return std::nullopt;
    }
}

void blendImage(CanvasBlendMode mode, const QImage& layer, QImage& backdrop)
{
    // Nothing is drawn when either picture is empty.
    if (layer.isNull() || backdrop.isNull())
        return;
    // Where the painter computes the same formula, it does the work (much faster).
    if (const std::optional<QPainter::CompositionMode> painter = painterMode(mode)) {
        QPainter p(&backdrop);
        p.setCompositionMode(*painter);
        // Drawn at the origin, so the layer's top-left corner lines up with the backdrop's.
        p.drawImage(0, 0, layer);
        return;
    }
    const QImage source = layer.format() == QImage::Format_ARGB32_Premultiplied
                              ? layer
                              : layer.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // The backdrop is replaced by its converted copy, so its scan lines hold premultiplied ARGB
    // words like the source's.
    if (backdrop.format() != QImage::Format_ARGB32_Premultiplied)
        backdrop = backdrop.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Only the overlap of the two sizes is blended; backdrop pixels beyond the layer stay as they
    // are.
    const int w = std::min(source.width(), backdrop.width());
    const int h = std::min(source.height(), backdrop.height());
    constexpr float unit = 1.0f / 255.0f;
    const auto toFloats = [](QRgb px, float out[4]) {
        out[0] = float(qRed(px)) * unit;
        out[1] = float(qGreen(px)) * unit;
        out[2] = float(qBlue(px)) * unit;
        out[3] = float(qAlpha(px)) * unit;
    };
    // Rounds to the nearest byte: 0.5 becomes 128, and values outside 0..1 are clamped first.
    const auto toByte = [](float v) { return int(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    for (int y = 0; y < h; ++y) {
        const auto* src = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        auto* dst = reinterpret_cast<QRgb*>(backdrop.scanLine(y));
        // Cache of the last computed pixel, reset for each row. Runs of equal source and backdrop
        // pairs, as in flat areas, reuse it instead of redoing the float blend.
        QRgb lastSrc = 0, lastDst = 0, lastOut = 0;
        bool haveLast = false;
        for (int x = 0; x < w; ++x) {
            const QRgb s = src[x];
            // Transparent source pixels leave the backdrop and the cache untouched.
            if (qAlpha(s) == 0)
                continue;
            const QRgb b = dst[x];
            if (haveLast && s == lastSrc && b == lastDst) {
                dst[x] = lastOut;
                continue;
            }
            float fs[4], fb[4], fo[4];
            toFloats(s, fs);
            toFloats(b, fb);
            blendPixel(mode, fs, fb, fo);
            const int a = toByte(fo[3]);
            // Each colour channel is capped at the alpha, so the result stays valid premultiplied
            // colour after rounding.
            const QRgb out = qRgba(std::min(toByte(fo[0]), a), std::min(toByte(fo[1]), a), std::min(toByte(fo[2]), a), a);
            lastSrc = s;
            lastDst = b;
            lastOut = out;
            haveLast = true;
            dst[x] = out;
        }
    }
}

}
