/*
 * Tests the image pipeline end to end: blending and compositing, colour and neighbourhood filters,
 * affine transforms and crops, caching, and conversion to and from QImage. Inputs are small
 * Images, either solid colours or rasters filled from a function of the pixel position. They go
 * through a filter looked up by name (inputs set, then outputImage) or straight through the
 * ImageFilters and Compositing functions. Results are read back one pixel at a time by rendering a
 * 1×1 rectangle, and each channel is compared with a value worked out by hand, within a tolerance.
 */
#include "Platform/Image/Compositing.h"
#include "Platform/Image/Image.h"
#include "Platform/Image/ImageFilter.h"

#include <array>
#include <atomic>
#include <cmath>
#include <gtest/gtest.h>

namespace {
// Default per-channel tolerance, loose enough for float rounding and for expected values written
// to three to six digits.
constexpr float kTol = 2e-3f;

// Solid colours at alpha 1; the tests read them at any coordinate, such as (3, 7).
Image opaque(float r, float g, float b) { return Image::solid(Color{r, g, b, 1}); }

std::array<float, 4> pixelOf(const Image& img, int x, int y)
{
    // Only the one pixel asked for is rendered, and the raster holds just that pixel, so (0, 0)
    // addresses it.
    const Raster r = img.render(IRect{x, y, 1, 1});
    const float* p = r.pixel(0, 0);
    // Channels come back in r, g, b, a order and premultiplied, as the translucent-invert test
    // below shows.
    return {p[0], p[1], p[2], p[3]};
}

void expectPixel(const std::array<float, 4>& got, std::array<float, 4> want, float tol, const char* what)
{
    // Alpha is checked too. Each failure names the case and the channel index.
    for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(got[c], want[c], tol) << what << " channel " << c;
}

// An image from a function of the pixel position, w × h at the origin.
template <typename F>
Image painted(int w, int h, F f)
{
    Raster r(IRect{0, 0, w, h}, false);
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            // The function's four values are written as they are, so callers must give
            // premultiplied colour, as the dot with (v, v, v, v) does.
            const std::array<float, 4> c = f(i, j);
            std::copy(c.begin(), c.end(), r.pixel(i, j));
        }
    return Image::fromRaster(std::move(r));
}

// Source (0.8, 0.4, 0.2) over backdrop (0.6, 0.3, 0.9), both opaque: the blend function itself,
// worked out by hand from the W3C formulas.
struct BlendCase {
    const char* filter;
    std::array<float, 3> expected;
};
// With both pixels opaque the result is the blend function B(cb, cs) itself. For example, multiply
// red is 0.8·0.6 = 0.48, screen is 0.8 + 0.6 − 0.48 = 0.92, exclusion is 0.8 + 0.6 − 2·0.48 =
// 0.44, and subtract is backdrop minus source held at 0, so 0.6 − 0.8 gives 0 and 0.9 − 0.2 gives
// 0.7.
const BlendCase kSeparable[] = {
    {"CISourceOverCompositing", {0.8f, 0.4f, 0.2f}},
    {"CIMultiplyBlendMode", {0.48f, 0.12f, 0.18f}},
    {"CIScreenBlendMode", {0.92f, 0.58f, 0.92f}},
    {"CIOverlayBlendMode", {0.84f, 0.24f, 0.84f}},
    {"CIDarkenBlendMode", {0.6f, 0.3f, 0.2f}},
    {"CILightenBlendMode", {0.8f, 0.4f, 0.9f}},
    {"CIColorDodgeBlendMode", {1.0f, 0.5f, 1.0f}},
    {"CIColorBurnBlendMode", {0.5f, 0.0f, 0.5f}},
    {"CISoftLightBlendMode", {0.704758f, 0.258f, 0.846f}},
    {"CIHardLightBlendMode", {0.84f, 0.24f, 0.36f}},
    {"CIDifferenceBlendMode", {0.2f, 0.1f, 0.7f}},
    {"CIExclusionBlendMode", {0.44f, 0.46f, 0.74f}},
    {"CISubtractBlendMode", {0.0f, 0.0f, 0.7f}},
};

// The source goes to inputImage and the backdrop to inputBackgroundImage. An unknown name records
// a failure and returns a null Image, so the loop still runs the other modes.
Image blendByName(const char* name, const Image& source, const Image& backdrop)
{
    auto f = ImageFilter::named(QString::fromLatin1(name));
    EXPECT_TRUE(f.has_value()) << name;
    if (!f)
        return {};
    f->setImage(QStringLiteral("inputImage"), source);
    f->setImage(QStringLiteral("inputBackgroundImage"), backdrop);
    return f->outputImage();
}

TEST(ImageCompositing, SeparableModesOfOpaquePixels)
{
    for (const auto& c : kSeparable) {
        // Both inputs are solid, so every pixel agrees; (3, 7) checks a point away from the
        // origin.
        const Image out = blendByName(c.filter, opaque(0.8f, 0.4f, 0.2f), opaque(0.6f, 0.3f, 0.9f));
        expectPixel(pixelOf(out, 3, 7), {c.expected[0], c.expected[1], c.expected[2], 1}, kTol, c.filter);
    }
}

// A half-transparent source: co = cb (1 − as) + as B, the same B as above.
TEST(ImageCompositing, SeparableModesWeighTheSourceAlpha)
{
    // The source is premultiplied: straight colour (0.8, 0.4, 0.2) at alpha 0.5, so B is the same
    // as in the opaque table.
    const float s[4] = {0.4f, 0.2f, 0.1f, 0.5f}, b[4] = {0.6f, 0.3f, 0.9f, 1};
    for (const auto& c : kSeparable) {
        const auto op = Compositing::operationForFilterName(QString::fromLatin1(c.filter));
        ASSERT_TRUE(op);
        float o[4];
        // Blends raw premultiplied float arrays directly, without building or rendering Images.
        Compositing::blendPixel(*op, s, b, o);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(o[k], 0.5f * b[k] + 0.5f * c.expected[k], kTol) << c.filter << " " << k;
        // Result alpha is as + ab(1 − as) = 0.5 + 0.5 = 1.
        EXPECT_NEAR(o[3], 1.0f, kTol) << c.filter;
    }
}

TEST(ImageCompositing, NonSeparableModes)
{
    // Red over (0.2, 0.4, 0.6), by SetLum / SetSat / ClipColor of the W3C specification.
    const struct {
        const char* filter;
        std::array<float, 3> expected;
    } cases[] = {
        {"CIHueBlendMode", {0.642f, 0.242f, 0.242f}},
        {"CISaturationBlendMode", {0.0f, 0.446914f, 0.893827f}},
        {"CIColorBlendMode", {1.0f, 0.088571f, 0.088571f}},
        {"CILuminosityBlendMode", {0.138f, 0.338f, 0.538f}},
    };
    // For luminosity, the backdrop's Lum is 0.3·0.2 + 0.59·0.4 + 0.11·0.6 = 0.362 and red's is
    // 0.3. Each backdrop channel moves by −0.062, giving (0.138, 0.338, 0.538).
    for (const auto& c : cases) {
        const Image out = blendByName(c.filter, opaque(1, 0, 0), opaque(0.2f, 0.4f, 0.6f));
        expectPixel(pixelOf(out, 0, 0), {c.expected[0], c.expected[1], c.expected[2], 1}, kTol, c.filter);
    }
}

TEST(ImageCompositing, AdditionSumsEverythingAndTransparencyPassesThrough)
{
    // Addition sums premultiplied channels with no clamping: red is 0.8 + 0.6 = 1.4, blue is 1.1,
    // and alpha is 2.
    expectPixel(pixelOf(blendByName("CIAdditionCompositing", opaque(0.8f, 0.4f, 0.2f), opaque(0.6f, 0.3f, 0.9f)), 0, 0),
                {1.4f, 0.7f, 1.1f, 2.0f}, kTol, "addition");
    const Image clear = Image::solid(Color{0, 0, 0, 0});
    // For each listed mode, a fully transparent source leaves the backdrop unchanged, and a
    // transparent backdrop leaves the source unchanged.
    for (const char* name : {"CISourceOverCompositing", "CIMultiplyBlendMode", "CIColorBurnBlendMode", "CIHueBlendMode",
                             "CISubtractBlendMode", "CIAdditionCompositing"}) {
        expectPixel(pixelOf(blendByName(name, clear, opaque(0.6f, 0.3f, 0.9f)), 0, 0), {0.6f, 0.3f, 0.9f, 1}, kTol, name);
        expectPixel(pixelOf(blendByName(name, opaque(0.6f, 0.3f, 0.9f), clear), 0, 0), {0.6f, 0.3f, 0.9f, 1}, kTol, name);
    }
    // An unknown name yields no filter at all rather than a filter with no output.
    EXPECT_FALSE(ImageFilter::named(QStringLiteral("CINoSuchBlendMode")).has_value());
}

TEST(ImageCompositing, ExtentIsTheUnion)
{
    // a covers x 0–10, y 0–10 and b covers x 20–30, y 5–15, so their union is (0, 0, 30, 15).
    const Image a = opaque(1, 0, 0).cropped(Rect{0, 0, 10, 10});
    const Image b = opaque(0, 0, 1).cropped(Rect{20, 5, 10, 10});
    const Image out = Compositing::composite(CompositeOperation::SourceOver, a, b);
    EXPECT_EQ(out.extent(), (Rect{0, 0, 30, 15}));
    // (15, 2) lies in neither input, so it comes out transparent black.
    expectPixel(pixelOf(out, 15, 2), {0, 0, 0, 0}, kTol, "gap");
}

// Colour filters on (0.8, 0.4, 0.2): values from the filters' formulas, worked by hand.
TEST(ImageFilters, ColourOperations)
{
    const Image src = opaque(0.8f, 0.4f, 0.2f);
    // 0.2125·0.8 + 0.7154·0.4 + 0.0721·0.2 = 0.47058, the grey that zero saturation gives.
    const float luma = 0.47058f;
    const struct {
        const char* name;
        std::vector<std::pair<const char*, double>> inputs;
        std::array<float, 4> expected;
    } cases[] = {
        {"CIColorControls", {{"inputSaturation", 0}}, {luma, luma, luma, 1}},
        {"CIColorControls", {{"inputBrightness", 0.1}}, {0.9f, 0.5f, 0.3f, 1}},
        {"CIColorControls", {{"inputContrast", 2}}, {1.1f, 0.3f, -0.1f, 1}},
        {"CIColorControls", {}, {0.8f, 0.4f, 0.2f, 1}},
        {"CIExposureAdjust", {{"inputEV", 1}}, {1.6f, 0.8f, 0.4f, 1}},
        {"CIExposureAdjust", {{"inputEV", 0}}, {0.8f, 0.4f, 0.2f, 1}},
        {"CIVibrance", {{"inputAmount", 1}}, {0.93177f, 0.37177f, 0.09177f, 1}},
        {"CIVibrance", {{"inputAmount", 0}}, {0.8f, 0.4f, 0.2f, 1}},
        {"CIColorInvert", {}, {0.2f, 0.6f, 0.8f, 1}},
        {"CISepiaTone", {{"inputIntensity", 1}}, {0.6598f, 0.5872f, 0.4574f, 1}},
        {"CISepiaTone", {{"inputIntensity", 0}}, {0.8f, 0.4f, 0.2f, 1}},
        {"CIHueAdjust", {{"inputAngle", 0}}, {0.8f, 0.4f, 0.2f, 1}},
        {"CIHueAdjust", {{"inputAngle", 2 * M_PI}}, {0.8f, 0.4f, 0.2f, 1}},
    };
    // Worked values: contrast 2 maps c to (c − 0.5)·2 + 0.5, giving 1.1, 0.3 and −0.1, unclamped.
    // Exposure multiplies by 2^EV, and the zero-amount, zero-intensity and full-turn cases must
    // leave the colour unchanged.
    for (const auto& c : cases) {
        auto f = ImageFilter::named(QString::fromLatin1(c.name));
        ASSERT_TRUE(f) << c.name;
        f->setImage(QStringLiteral("inputImage"), src);
        for (const auto& [k, v] : c.inputs)
            f->setNumber(QString::fromLatin1(k), v);
        // Slightly looser than kTol, because the expected values are rounded to four or five
        // digits.
        expectPixel(pixelOf(f->outputImage(), 5, 5), c.expected, 3e-3f, c.name);
    }
}

TEST(ImageFilters, ColourOperationsKeepTranslucentPixelsPremultiplied)
{
    // Invert works on straight colour: (0.8, 0.4, 0.2) at alpha 0.5 becomes (0.2, 0.6, 0.8) at 0.5.
    const Image half = Image::solid(Color{0.4f, 0.2f, 0.1f, 0.5f});
    // Unpremultiplied this is (0.8, 0.4, 0.2); inverted, (0.2, 0.6, 0.8); premultiplied again by
    // 0.5, (0.1, 0.3, 0.4).
    expectPixel(pixelOf(ImageFilters::colorInvert(half), 0, 0), {0.1f, 0.3f, 0.4f, 0.5f}, kTol, "invert");
    // The opacity matrix multiplies alpha only.
    const Image faded = ImageFilters::colorMatrix(opaque(0.8f, 0.4f, 0.2f), {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0},
                                                  {0, 0, 0, 0.25}, {0, 0, 0, 0});
    // The colour rows are the identity on straight colour, so the premultiplied result is the
    // colour times the new alpha, 0.25.
    expectPixel(pixelOf(faded, 0, 0), {0.2f, 0.1f, 0.05f, 0.25f}, kTol, "alpha matrix");
}

TEST(ImageFilters, HueRotationKeepsGreyAndBrightness)
{
    // For each angle, grey must stay grey, and the 0.299/0.587/0.114 weighted brightness of orange
    // must be kept.
    for (double angle : {0.5, 2.0, M_PI}) {
        expectPixel(pixelOf(ImageFilters::hueAdjust(opaque(0.5f, 0.5f, 0.5f), angle), 0, 0), {0.5f, 0.5f, 0.5f, 1}, kTol,
                    "grey");
        const auto p = pixelOf(ImageFilters::hueAdjust(opaque(0.8f, 0.4f, 0.2f), angle), 0, 0);
        EXPECT_NEAR(0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2], 0.299f * 0.8f + 0.587f * 0.4f + 0.114f * 0.2f, kTol);
    }
    // Half a turn takes orange towards blue.
    const auto p = pixelOf(ImageFilters::hueAdjust(opaque(0.8f, 0.4f, 0.2f), M_PI), 0, 0);
    EXPECT_GT(p[2], p[0]);
}

TEST(ImageFilters, GaussianBlurFollowsTheNormalCurve)
{
    // Black left of x = 150, white from it on; a blur of deviation σ gives Φ(d / σ) at distance d.
    const Image step = painted(300, 200, [](int i, int) {
        const float v = i >= 150 ? 1.f : 0.f;
        return std::array<float, 4>{v, v, v, 1};
    });
    // For each deviation, the extent grows by about 3σ on each side, hence x ≈ −3σ.
    for (double sigma : {1.5, 6.0, 10.0}) {
        const Image blurred = ImageFilters::gaussianBlur(step, sigma);
        EXPECT_NEAR(blurred.extent().x, -3 * sigma, 1.0);
        const auto at = [&](double d) { return pixelOf(blurred, int(std::floor(150 + d)), 100)[0]; };
        const auto phi = [](double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); };
        for (double d : {-sigma, 0.0, sigma}) {
            // For d = −1.5 the pixel is 148, whose centre lies 1.5 left of the edge. For d = 0 it
            // is pixel 150, at +0.5, so the expected value is Φ(0.5/σ), not one half.
            const double x = std::floor(150 + d) + 0.5 - 150;  // the pixel centre's distance
            EXPECT_NEAR(at(d), phi(x / sigma), 0.03) << "sigma " << sigma << " d " << d;
        }
        // Far from the edge and the border nothing changes.
        EXPECT_NEAR(pixelOf(blurred, 150 + int(4 * sigma), 100)[2], 1.0f, 0.01f);
    }
    // Radius 0 is the image itself.
    EXPECT_TRUE(ImageFilters::gaussianBlur(step, 0).isSameAs(step));
}

TEST(ImageFilters, MotionBlurSpreadsAlongItsAngle)
{
    // A white dot at (20, 20).
    const Image dot = painted(41, 41, [](int i, int j) {
        const float v = (i == 20 && j == 20) ? 1.f : 0.f;
        // A premultiplied white dot; every other pixel is fully transparent.
        return std::array<float, 4>{v, v, v, v};
    });
    const Image horizontal = ImageFilters::motionBlur(dot, 5, 0);
    // Radius 5 along angle 0 reaches 4 pixels to the right, but nothing 4 pixels below; the
    // vertical case swaps the two.
    EXPECT_GT(pixelOf(horizontal, 24, 20)[0], 0.05f);
    EXPECT_NEAR(pixelOf(horizontal, 20, 24)[0], 0.0f, 1e-4f);
    const Image vertical = ImageFilters::motionBlur(dot, 5, M_PI / 2);
    EXPECT_GT(pixelOf(vertical, 20, 24)[0], 0.05f);
    EXPECT_NEAR(pixelOf(vertical, 24, 20)[0], 0.0f, 1e-4f);
}

TEST(ImageFilters, NeighbourhoodFiltersLeaveFlatAreasAlone)
{
    // The crop gives the neighbourhood filters a bounded input; (120, 90) is well inside it and
    // near each filter's centre (100, 100).
    const Image flat = opaque(0.3f, 0.6f, 0.9f).cropped(Rect{0, 0, 200, 200});
    const std::array<float, 4> same{0.3f, 0.6f, 0.9f, 1};
    expectPixel(pixelOf(ImageFilters::zoomBlur(flat, 100, 100, 20), 120, 90), same, kTol, "zoom");
    expectPixel(pixelOf(ImageFilters::sharpenLuminance(flat, 0.4, 1.69), 120, 90), same, kTol, "sharpen");
    expectPixel(pixelOf(ImageFilters::pixellate(flat, 100, 100, 8), 120, 90), same, kTol, "pixellate");
    expectPixel(pixelOf(ImageFilters::crystallize(flat, 100, 100, 20), 120, 90), same, kTol, "crystallize");
    // A flat area has no edges, so the colour goes to zero while alpha stays 1.
    expectPixel(pixelOf(ImageFilters::edges(flat, 1), 120, 90), {0, 0, 0, 1}, kTol, "edges");
    // A vertical step: edges light up at it, sharpening overshoots on its bright side.
    const Image step = painted(40, 40, [](int i, int) {
        const float v = i >= 20 ? 0.8f : 0.2f;
        return std::array<float, 4>{v, v, v, 1};
    });
    // At the step the response is the 0.6 jump times 4, that is 2.4.
    EXPECT_NEAR(pixelOf(ImageFilters::edges(step, 1), 20, 20)[0], 4 * 0.6f, kTol);
    // The bright side is 0.8, so anything above 0.85 is overshoot.
    EXPECT_GT(pixelOf(ImageFilters::sharpenLuminance(step, 2, 1.69), 20, 20)[0], 0.85f);
}

TEST(ImageFilters, PixellateAndCrystallizeTakeColoursFromTheImage)
{
    const Image ramp = painted(64, 64, [](int i, int j) {
        return std::array<float, 4>{i / 64.f, j / 64.f, 0.5f, 1};
    });
    // Blocks of 8 anchored at the centre (0, 0): each takes the pixel at its own centre.
    const Image blocks = ImageFilters::pixellate(ramp, 0, 0, 8);
    for (int i : {8, 11, 15})
        expectPixel(pixelOf(blocks, i, 9), pixelOf(ramp, 12, 12), kTol, "block");
    const Image cells = ImageFilters::crystallize(ramp, 0, 0, 10);
    int differing = 0;
    for (int i = 0; i < 64; i += 3) {
        const auto p = pixelOf(cells, i, 30);
        // Every colour is one of the ramp's (r and g are multiples of 1/64).
        EXPECT_NEAR(p[0] * 64, std::round(p[0] * 64), 1e-3);
        differing += std::abs(p[0] - i / 64.f) > 1e-4f;
    }
    // More than five sampled pixels take another pixel's colour, so the cells really replace
    // pixels and do not pass them through.
    EXPECT_GT(differing, 5);
}

TEST(ImageFilters, BloomVignetteAndNoise)
{
    // Grey 0.5 with intensity 0.5: a quarter-strength glow screened over it gives 0.625.
    const Image grey = opaque(0.5f, 0.5f, 0.5f).cropped(Rect{0, 0, 100, 100});
    expectPixel(pixelOf(ImageFilters::bloom(grey, 10, 0.5), 50, 50), {0.625f, 0.625f, 0.625f, 1}, 0.01f, "bloom");

    const Image white = opaque(1, 1, 1).cropped(Rect{0, 0, 200, 100});
    // With intensity 1 and radius 0.5 the centre keeps full value and the corner drops to 0.5; a
    // negative intensity brightens it to 1.5, unclamped.
    const Image vig = ImageFilters::vignette(white, 1, 0.5);
    expectPixel(pixelOf(vig, 100, 50), {1, 1, 1, 1}, 0.01f, "centre");
    EXPECT_NEAR(pixelOf(vig, 0, 0)[0], 0.5f, 0.02f);
    EXPECT_NEAR(pixelOf(ImageFilters::vignette(white, 1, -0.5), 0, 0)[0], 1.5f, 0.02f);

    // The generator needs no inputs. Rendering the same region at a negative x twice must give
    // identical values, so the noise depends only on position.
    const Image noise = ImageFilter::named(QStringLiteral("CIRandomGenerator"))->outputImage();
    EXPECT_TRUE(noise.extent().infinite);
    const Raster a = noise.render(IRect{-50, 1000, 64, 64});
    const Raster b = noise.render(IRect{-50, 1000, 64, 64});
    double sum = 0;
    for (int j = 0; j < 64; ++j)
        for (int i = 0; i < 64 * 4; ++i) {
            const float v = a.row(j)[i];
            // Each of the 16384 values, alpha included, must lie in [0, 1); the mean over all of
            // them is near 0.5.
            ASSERT_TRUE(v >= 0 && v < 1);
            ASSERT_EQ(v, b.row(j)[i]);
            sum += v;
        }
    EXPECT_NEAR(sum / (64 * 64 * 4), 0.5, 0.02);
}

TEST(ImageFilters, BlendWithMaskAndMissingInputs)
{
    const Image mask = opaque(0.25f, 0.25f, 0.25f);
    // The mask's 0.25 takes a quarter of the first image and three quarters of the second: red
    // 0.25, blue 0.75.
    expectPixel(pixelOf(ImageFilters::blendWithMask(opaque(1, 0, 0), opaque(0, 0, 1), mask), 0, 0), {0.25f, 0, 0.75f, 1},
                kTol, "mask");
    auto f = ImageFilter::named(QStringLiteral("CIGaussianBlur"));
    ASSERT_TRUE(f);
    // Without inputImage there is no output, yet the radius still reads its default of 10.
    EXPECT_TRUE(f->outputImage().isNull());
    EXPECT_EQ(f->number(QStringLiteral("inputRadius")), 10);
}

TEST(ImageTransforms, MovesScalesRotatesAndShrinksByAreas)
{
    const Image ramp = painted(8, 8, [](int i, int j) { return std::array<float, 4>{i / 8.f, j / 8.f, 0, 1}; });
    // Whole-pixel moves copy.
    const Image moved = ramp.transformed(Affine::translation(10, 5));
    EXPECT_EQ(moved.extent(), (Rect{10, 5, 8, 8}));
    // (13, 7) minus the (10, 5) move is (3, 2), copied exactly.
    expectPixel(pixelOf(moved, 13, 7), pixelOf(ramp, 3, 2), 1e-6f, "move");
    // A quarter turn about the origin: (x, y) goes to (−y, x).
    const Image turned = ramp.transformed(Affine::rotation(M_PI / 2));
    // Pixel (5, 2) spans x 5–6, y 2–3; turned, it spans x −3 to −2, y 5–6, so it becomes pixel
    // (−3, 5).
    expectPixel(pixelOf(turned, -3, 5), pixelOf(ramp, 5, 2), 1e-4f, "rotate");
    // Doubling: the centre of output pixel (7, 7) reads source point (3.75, 3.75).
    const Image doubled = ramp.transformed(Affine::scaling(2, 2));
    // Pixel centres sit at i + 0.5, so 3.75 lies a quarter of the way from centre 3.5 to centre
    // 4.5. Pixels 3 and 4 are weighted 0.75 and 0.25, giving red 0.40625.
    EXPECT_NEAR(pixelOf(doubled, 7, 7)[0], (3 * 0.75f + 4 * 0.25f) / 8.f - 0.0f, 1e-4f);
    // A checkerboard of single pixels shrunk four times is even grey, not a pattern.
    const Image checker = painted(64, 64, [](int i, int j) {
        const float v = float((i + j) % 2);
        return std::array<float, 4>{v, v, v, 1};
    });
    // 64 pixels become 16; the samples at x 2 to 11 stay clear of the borders.
    const Image small = checker.transformed(Affine::scaling(0.25, 0.25));
    for (int i = 2; i < 14; i += 3)
        EXPECT_NEAR(pixelOf(small, i, 7)[0], 0.5f, 0.02f);
    // A transform that cannot be inverted, or is not finite, leaves nothing.
    EXPECT_TRUE(ramp.transformed(Affine::scaling(0, 1)).extent().isEmpty());
    EXPECT_TRUE(ramp.transformed(Affine::translation(NAN, 0)).extent().isEmpty());
}

TEST(ImageTransforms, CropKeepsPixelsWhoseCentresAreInside)
{
    const Image red = opaque(1, 0, 0);
    // Columns whose centres (2.5, 3.5, 4.5, 5.5) lie in x 2.4–5.6 are kept, giving columns 2–5 and
    // extent (2, 0, 4, 4).
    const Image c = red.cropped(Rect{2.4, 0, 3.2, 4});
    EXPECT_EQ(c.extent(), (Rect{2, 0, 4, 4}));
    expectPixel(pixelOf(c, 1, 1), {0, 0, 0, 0}, 0, "outside");
    expectPixel(pixelOf(c, 2, 1), {1, 0, 0, 1}, 0, "inside");
    expectPixel(pixelOf(c, 6, 1), {0, 0, 0, 0}, 0, "outside right");
    // The second crop keeps only column 2 and rows 0–2, since row 3's centre of 3.5 is past 3.
    EXPECT_EQ(c.cropped(Rect{0, 0, 3, 3}).extent(), (Rect{2, 0, 1, 3}));
}

// A kept picture gives the recipe's pixels whatever rectangles are asked for and in any order, and
// a rectangle inside what it kept is not worked out again.
TEST(ImageCache, KeptPixelsMatchTheRecipeAndAreWorkedOutOnce)
{
    // The mapping callback bumps this once per row it processes, so it counts the rows the recipe
    // actually works out.
    std::atomic<int> rowsWorked{0};
    const Image recipe = ImageFilters::gaussianBlur(painted(40, 30, [](int i, int j) {
        const float a = (i + j) % 3 ? 1.f : 0.5f;
        return std::array<float, 4>{a * i / 40.f, a * j / 30.f, a * 0.5f, a};
    }), 3).mappingPixels([&](float*, int, int, int) { ++rowsWorked; }, false);
    const Image kept = recipe.cached();
    EXPECT_EQ(kept.extent(), recipe.extent());
    const auto same = [](const Raster& got, const Raster& want, const char* what) {
        ASSERT_EQ(got.rect(), want.rect()) << what;
        for (int j = 0; j < got.height(); ++j)
            for (int i = 0; i < 4 * got.width(); ++i)
                ASSERT_NEAR(got.row(j)[i], want.row(j)[i], 1e-5f) << what << " at " << i / 4 << ", " << j;
    };
    // The whole picture, a part of it (kept), reaching past the extent, and a moved copy.
    const struct {
        IRect rect;
        bool workedAgain;
        const char* what;
    } cases[] = {
        {IRect{0, 0, 40, 30}, true, "whole"},
        {IRect{5, 7, 10, 12}, false, "part"},
        {IRect{-20, -10, 30, 20}, true, "past the edge"},
        {IRect{-15, -5, 60, 40}, false, "inside what was kept"},
    };
    for (const auto& c : cases) {
        // Kept renders first, then the recipe, whose own render works c.rect.height rows; any rows
        // beyond that were worked out by kept. The cases depend on their order, since later
        // rectangles fall within what earlier ones stored.
        const int before = rowsWorked;
        same(kept.render(c.rect), recipe.render(c.rect), c.what);
        const int mine = rowsWorked - before - c.rect.height;  // minus the recipe's own render
        EXPECT_EQ(mine > 0, c.workedAgain) << c.what;
    }
    // A fractional move and scale forces resampling, which must match whether it reads kept pixels
    // or the recipe.
    const Affine move = Affine::translation(0.5, 0.25).scaled(1.1, 0.9);
    same(kept.transformed(move).render(IRect{-5, -5, 50, 40}), recipe.transformed(move).render(IRect{-5, -5, 50, 40}),
         "moved");
    // Caching a null image gives a null image.
    EXPECT_TRUE(Image().cached().isNull());
}

TEST(ImageOutput, WritesTopRowFirstAndClamps)
{
    // Lower half red, upper half blue over-bright.
    const Image img = painted(4, 4, [](int, int j) {
        // Rows with j below 2 are red and the rest blue at 1.5, so Image y grows upward.
        return j < 2 ? std::array<float, 4>{1, 0, 0, 1} : std::array<float, 4>{0, 0, 1.5f, 1};
    });
    const QImage q = img.toQImage(Rect{0, 0, 4, 4});
    ASSERT_EQ(q.size(), QSize(4, 4));
    // QImage row 0 is Image row 3, blue, with 1.5 clamped to 255.
    EXPECT_EQ(q.pixelColor(0, 0), QColor(0, 0, 255));
    EXPECT_EQ(q.pixelColor(0, 3), QColor(255, 0, 0));
    // A QImage's top row stays on top.
    const Image back = Image::fromQImage(q);
    // Reading back maps QImage row 0 to Image row 3 again; the clamped blue returns as exactly 1.
    expectPixel(pixelOf(back, 0, 3), {0, 0, 1, 1}, 1e-6f, "top");
}
}
