#pragma once
#include "Image.h"

#include <QHash>
#include <QString>
#include <array>
#include <optional>

// A named image filter with keyed inputs, standing in for the platform's filter objects: the
// renderers create one by name, set what they know and take the output. Unset inputs keep the
// filter's own defaults. Names:
//   blurs      "CIGaussianBlur" (inputRadius = standard deviation, 10), "CIMotionBlur" (inputRadius 20,
//              inputAngle 0 rad), "CIZoomBlur" (inputCenter, inputAmount 20)
//   detail     "CISharpenLuminance" (inputSharpness 0.4, inputRadius 1.69), "CIEdges" (inputIntensity 1)
//   colour     "CIColorControls" (inputSaturation 1, inputBrightness 0, inputContrast 1), "CIHueAdjust"
//              (inputAngle 0 rad), "CIVibrance" (inputAmount 0), "CIExposureAdjust" (inputEV 0.5),
//              "CIColorInvert", "CISepiaTone" (inputIntensity 1), "CIColorMatrix" (inputRVector,
//              inputGVector, inputBVector, inputAVector, inputBiasVector)
//   light      "CIBloom" (inputRadius 10, inputIntensity 0.5), "CIVignette" (inputRadius 1, inputIntensity 0)
//   stylise    "CIPixellate" (inputCenter, inputScale 8), "CICrystallize" (inputCenter, inputRadius 20)
//   generators "CIRandomGenerator" (no input image), "CIConstantColorGenerator" (inputColor)
//   mixing     "CIBlendWithMask" (inputImage, inputBackgroundImage, inputMaskImage) and every
//              compositing name of Compositing.h (inputImage over inputBackgroundImage)
// Colour operations work on straight (unpremultiplied) colour, as the originals do.
class ImageFilter {
public:
    static std::optional<ImageFilter> named(const QString& name);

    const QString& name() const { return m_name; }
    void setImage(const QString& key, const Image& image) { m_images.insert(key, image); }
    void setNumber(const QString& key, double value) { m_numbers.insert(key, value); }
    void setVector(const QString& key, std::array<double, 4> value) { m_vectors.insert(key, value); }
    void setPoint(const QString& key, double x, double y) { m_vectors.insert(key, {x, y, 0, 0}); }
    double number(const QString& key) const;

    // The result, or a null image when a required input is missing.
    Image outputImage() const;

private:
    explicit ImageFilter(QString name) : m_name(std::move(name)) {}
    std::array<double, 4> vector(const QString& key, std::array<double, 4> fallback) const;

    QString m_name;
    QHash<QString, Image> m_images;
    QHash<QString, double> m_numbers;
    QHash<QString, std::array<double, 4>> m_vectors;
};

// The filters as plain functions, for callers that do not go through names.
namespace ImageFilters {
Image gaussianBlur(const Image& in, double sigma);
Image motionBlur(const Image& in, double radius, double angleRadians);
Image zoomBlur(const Image& in, double cx, double cy, double amount);
Image sharpenLuminance(const Image& in, double sharpness, double radius);
Image colorControls(const Image& in, double saturation, double brightness, double contrast);
Image hueAdjust(const Image& in, double angleRadians);
Image vibrance(const Image& in, double amount);
Image exposureAdjust(const Image& in, double ev);
Image bloom(const Image& in, double radius, double intensity);
Image vignette(const Image& in, double radius, double intensity);
Image pixellate(const Image& in, double cx, double cy, double scale);
Image crystallize(const Image& in, double cx, double cy, double radius);
Image edges(const Image& in, double intensity);
Image colorInvert(const Image& in);
Image sepiaTone(const Image& in, double intensity);
// Rows of a 4 × 5 matrix on straight RGBA: out = (R·c, G·c, B·c, A·c) + bias.
Image colorMatrix(const Image& in, std::array<double, 4> r, std::array<double, 4> g, std::array<double, 4> b,
                  std::array<double, 4> a, std::array<double, 4> bias);
// mask 1 shows `in`, 0 shows `background` (the mask's luminance decides).
Image blendWithMask(const Image& in, const Image& background, const Image& mask);
}
