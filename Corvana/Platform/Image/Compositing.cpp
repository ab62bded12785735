/*
 * Blends premultiplied RGBA float pixels in one of 18 modes and maps each mode to and from a
 * filter name. composite() builds a lazy BlendNode over two image nodes; its render() draws the
 * backdrop into the output raster, renders the source over the same rectangle and blends row by
 * row in parallel, using closed forms for four common modes and blendOne() for the rest. blendOne
 * un-premultiplies, applies the separable or non-separable formula and recombines the result with
 * both alphas.
 */
#include "Compositing.h"

#include "ParallelRows.h"

#include <array>
#include <cmath>

namespace {
using Op = CompositeOperation;

struct Named {
    const char* name;
    Op op;
};
// One entry per mode; both lookups scan it in order and take the first match.
constexpr std::array<Named, 18> kNames{{
    {"CISourceOverCompositing", Op::SourceOver},
    {"CIMultiplyBlendMode", Op::Multiply},
    {"CIScreenBlendMode", Op::Screen},
    {"CIOverlayBlendMode", Op::Overlay},
    {"CIDarkenBlendMode", Op::Darken},
    {"CILightenBlendMode", Op::Lighten},
    {"CIColorDodgeBlendMode", Op::ColorDodge},
    {"CIColorBurnBlendMode", Op::ColorBurn},
    {"CISoftLightBlendMode", Op::SoftLight},
    {"CIHardLightBlendMode", Op::HardLight},
    {"CIDifferenceBlendMode", Op::Difference},
    {"CIExclusionBlendMode", Op::Exclusion},
    {"CIHueBlendMode", Op::Hue},
    {"CISaturationBlendMode", Op::Saturation},
    {"CIColorBlendMode", Op::Color},
    {"CILuminosityBlendMode", Op::Luminosity},
    {"CIAdditionCompositing", Op::Addition},
    {"CISubtractBlendMode", Op::Subtract},
}};

inline float multiply(float b, float s) { return b * s; }
inline float screen(float b, float s) { return b + s - b * s; }
// Below 0.5 it multiplies by 2s, above it screens with 2s-1: b 0.4, s 0.75 gives screen(0.4, 0.5)
// = 0.7.
inline float hardLight(float b, float s) { return s <= 0.5f ? multiply(b, 2 * s) : screen(b, 2 * s - 1); }
// b 0.3, s 0.5 gives 0.3 / 0.5 = 0.6, capped at 1.
inline float colorDodge(float b, float s)
{
    if (b <= 0)
        return 0;
    if (s >= 1)
        return 1;
    return std::min(1.0f, b / (1 - s));
}
// b 0.6, s 0.5 gives 1 - 0.4 / 0.5 = 0.2.
inline float colorBurn(float b, float s)
{
    if (b >= 1)
        return 1;
    if (s <= 0)
        return 0;
    return 1 - std::min(1.0f, (1 - b) / s);
}
inline float softLight(float b, float s)
{
    if (s <= 0.5f)
        return b - (1 - 2 * s) * b * (1 - b);
    // A cubic for dark backdrops up to 0.25, the square root above.
    const float d = b <= 0.25f ? ((16 * b - 12) * b + 4) * b : std::sqrt(std::max(0.0f, b));
    return b + (2 * s - 1) * (d - b);
}

inline float separable(Op op, float b, float s)
{
    switch (op) {
    case Op::Multiply: return multiply(b, s);
    case Op::Screen: return screen(b, s);
    // Overlay is hard light with backdrop and source swapped.
    case Op::Overlay: return hardLight(s, b);
    case Op::Darken: return std::min(b, s);
    case Op::Lighten: return std::max(b, s);
    case Op::ColorDodge: return colorDodge(b, s);
    case Op::ColorBurn: return colorBurn(b, s);
    case Op::SoftLight: return softLight(b, s);
    case Op::HardLight: return hardLight(b, s);
    case Op::Difference: return std::abs(b - s);
    case Op::Exclusion: return b + s - 2 * b * s;
    case Op::Subtract: return std::max(0.0f, b - s);
    // Modes without a separable formula here fall back to the source value.
    default: return s;
    }
}

// Non-separable helpers of the W3C specification.
inline float lum(const float* c) { return 0.3f * c[0] + 0.59f * c[1] + 0.11f * c[2]; }
// Pulls channels outside 0..1 toward the luminosity while keeping it.
inline void clipColor(float* c)
{
    const float l = lum(c);
    const float n = std::min({c[0], c[1], c[2]}), x = std::max({c[0], c[1], c[2]});
    if (n < 0 && l - n > 1e-7f)
        for (int i = 0; i < 3; ++i)
            c[i] = l + (c[i] - l) * l / (l - n);
    if (x > 1 && x - l > 1e-7f)
        for (int i = 0; i < 3; ++i)
            c[i] = l + (c[i] - l) * (1 - l) / (x - l);
}
inline void setLum(float* c, float l)
{
    const float d = l - lum(c);
    for (int i = 0; i < 3; ++i)
        c[i] += d;
    clipColor(c);
}
inline float sat(const float* c) { return std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]}); }
inline void setSat(float* c, float s)
{
    // Ties keep the lower index, so mx and mn match only when all three channels are equal.
    int mx = 0, mn = 0;
    for (int i = 1; i < 3; ++i) {
        if (c[i] > c[mx])
            mx = i;
        if (c[i] < c[mn])
            mn = i;
    }
    if (mx == mn) {
        c[0] = c[1] = c[2] = 0;
        return;
    }
    // Indices add up to 3, so this is the remaining one.
    const int mid = 3 - mx - mn;
    const float range = c[mx] - c[mn];
    if (range > 0) {
        // (0.2, 0.5, 0.8) at saturation 0.3 becomes (0, 0.15, 0.3).
        c[mid] = (c[mid] - c[mn]) * s / range;
        c[mx] = s;
    } else {
        c[mid] = c[mx] = 0;
    }
    c[mn] = 0;
}

// Takes the backdrop before the source; the result is unpremultiplied colour.
inline void nonSeparable(Op op, const float* cb, const float* cs, float* out)
{
    float t[3];
    switch (op) {
    case Op::Hue:
        t[0] = cs[0], t[1] = cs[1], t[2] = cs[2];
        setSat(t, sat(cb));
        setLum(t, lum(cb));
        break;
    case Op::Saturation:
        t[0] = cb[0], t[1] = cb[1], t[2] = cb[2];
        setSat(t, sat(cs));
        setLum(t, lum(cb));
        break;
    case Op::Color:
        t[0] = cs[0], t[1] = cs[1], t[2] = cs[2];
        setLum(t, lum(cb));
        break;
    default:  // Luminosity
        t[0] = cb[0], t[1] = cb[1], t[2] = cb[2];
        setLum(t, lum(cs));
        break;
    }
    out[0] = t[0], out[1] = t[1], out[2] = t[2];
}

inline void blendOne(Op op, const float* s, const float* b, float* o)
{
    const float as = s[3], ab = b[3];
    switch (op) {
    // Porter-Duff source-over on premultiplied values.
    case Op::SourceOver:
        for (int c = 0; c < 4; ++c)
            o[c] = s[c] + b[c] * (1 - as);
        return;
    case Op::Addition:
        for (int c = 0; c < 4; ++c)
            o[c] = s[c] + b[c];
        return;
    case Op::Multiply:
        for (int c = 0; c < 3; ++c)
            o[c] = s[c] * b[c] + s[c] * (1 - ab) + b[c] * (1 - as);
        o[3] = as + ab - as * ab;
        return;
    case Op::Screen:
        for (int c = 0; c < 4; ++c)
            o[c] = s[c] + b[c] - s[c] * b[c];
        return;
    default:
        break;
    }
    // Un-premultiplied colours; a zero alpha gives colour 0.
    const float is = as > 0 ? 1 / as : 0, ib = ab > 0 ? 1 / ab : 0;
    const float Cs[3] = {s[0] * is, s[1] * is, s[2] * is};
    const float Cb[3] = {b[0] * ib, b[1] * ib, b[2] * ib};
    float B[3];
    if (op == Op::Hue || op == Op::Saturation || op == Op::Color || op == Op::Luminosity) {
        nonSeparable(op, Cb, Cs, B);
    } else {
        for (int c = 0; c < 3; ++c)
            B[c] = separable(op, Cb[c], Cs[c]);
    }
    // Each side keeps the part the other does not cover, and the covered part gets the blend: as
    // 0.5 over ab 1 gives alpha 1.
    const float both = as * ab;
    for (int c = 0; c < 3; ++c)
        o[c] = s[c] * (1 - ab) + b[c] * (1 - as) + both * B[c];
    o[3] = as + ab - both;
}

class BlendNode final : public ImageNode {
public:
    BlendNode(Op op, std::shared_ptr<const ImageNode> s, std::shared_ptr<const ImageNode> b)
        : m_op(op), m_s(std::move(s)), m_b(std::move(b))
    {
        // The result covers both inputs.
        extent = m_s->extent.united(m_b->extent);
    }
    Raster render(const IRect& r) const override
    {
        // The backdrop render becomes the output, and each row is blended into it in place.
        Raster out = m_b->render(r);
        const Raster src = m_s->renderToRead(r);
        ParallelRows::run(r.height, [&](int b0, int e0) {
            for (int j = b0; j < e0; ++j) {
                float* o = out.row(j);
                const float* s = src.row(j);
                const int n = r.width;
                // The common modes in closed form, so the compiler can vectorise them.
                if (m_op == Op::SourceOver) {
                    for (int i = 0; i < n; ++i) {
                        // Backdrop share left by the source's alpha.
                        const float k = 1 - s[4 * i + 3];
                        for (int c = 0; c < 4; ++c)
                            o[4 * i + c] = s[4 * i + c] + o[4 * i + c] * k;
                    }
                } else if (m_op == Op::Screen) {
                    for (int i = 0; i < 4 * n; ++i)
                        o[i] = s[i] + o[i] - s[i] * o[i];
                } else if (m_op == Op::Multiply) {
                    for (int i = 0; i < n; ++i) {
                        float* q = o + 4 * i;
                        const float* p = s + 4 * i;
                        const float as = p[3], ab = q[3];
                        for (int c = 0; c < 3; ++c)
                            q[c] = p[c] * q[c] + p[c] * (1 - ab) + q[c] * (1 - as);
                        q[3] = as + ab - as * ab;
                    }
                } else if (m_op == Op::Addition) {
                    for (int i = 0; i < 4 * n; ++i)
                        o[i] += s[i];
                } else {
                    for (int i = 0; i < n; ++i) {
                        float res[4];
                        // Blends into a temporary so blendOne reads the backdrop pixel intact.
                        blendOne(m_op, s + 4 * i, o + 4 * i, res);
                        for (int c = 0; c < 4; ++c)
                            o[4 * i + c] = res[c];
                    }
                }
            }
        }, 8);
        return out;
    }

private:
    Op m_op;
    std::shared_ptr<const ImageNode> m_s, m_b;
};
}

namespace Compositing {
// Exact, case-sensitive match; unknown names give nullopt.
std::optional<CompositeOperation> operationForFilterName(const QString& name)
{
    for (const auto& n : kNames)
        if (name == QLatin1String(n.name))
            return n.op;
    return std::nullopt;
}

// Empty for an operation not in the table.
QString filterName(CompositeOperation op)
{
    for (const auto& n : kNames)
        if (n.op == op)
            return QString::fromLatin1(n.name);
    return {};
}

Image composite(CompositeOperation op, const Image& source, const Image& backdrop)
{
    // A null side leaves the other unchanged; both null gives the null backdrop.
    if (source.isNull())
        return backdrop;
    if (backdrop.isNull())
        return source;
    return Image(std::make_shared<BlendNode>(op, source.node(), backdrop.node()));
}

// The same maths as the render's general path, on premultiplied inputs.
void blendPixel(CompositeOperation op, const float source[4], const float backdrop[4], float out[4])
{
    blendOne(op, source, backdrop, out);
}
}
