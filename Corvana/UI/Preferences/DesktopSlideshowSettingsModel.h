#pragma once
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

class DesktopSlideshowManager;

// The state and actions of the "Desktop Slideshow" settings group: the values it starts from (the
// stored keys, not the slideshow's running state), its option tables, and what each control
// writes and then asks of the slideshow. Main thread only.
class DesktopSlideshowSettingsModel : public QObject {
    Q_OBJECT
public:
    struct Option {
        double value;
        QString label;
    };
    static const QList<Option>& intervalOptions();
    static const QList<Option>& durationOptions();
    // The order choices: (raw value, label).
    static const QList<std::pair<QString, QString>>& modeOptions();
    static const QList<std::pair<QString, QString>>& positionOptions();
    static constexpr const char* previewPlaceholder = "Landscape_Night_2025.jpg";

    explicit DesktopSlideshowSettingsModel(DesktopSlideshowManager* manager = nullptr, QObject* parent = nullptr);

    DesktopSlideshowManager* manager() const { return m_manager; }
    bool isEnabled() const { return m_enabled; }
    std::optional<QString> folderPath() const { return m_folderPath; }
    double interval() const { return m_interval; }
    QString mode() const { return m_mode; }
    bool overlayEnabled() const { return m_overlayEnabled; }
    QString overlayPosition() const { return m_overlayPosition; }
    double overlayFontSize() const { return m_overlayFontSize; }
    double overlayOpacity() const { return m_overlayOpacity; }
    double overlayDuration() const { return m_overlayDuration; }

    // The folder as shown: "~" for the home folder, or "No folder selected".
    QString folderText() const;
    QString imageCountText() const;
    QString fontSizeText() const;
    QString opacityText() const;
    QString previewFileName() const;
    bool showsCurrentImage() const;
    // The index of the option with `value`, -1 when none matches (a stored value off the table).
    static int optionIndex(const QList<Option>& options, double value);

    // The controls.
    void setEnabled(bool enabled);
    // Asks for a folder (the slideshow's chooser unless one is given); none when cancelled.
    void chooseFolder(const std::function<std::optional<QString>()>& chooser = {});
    void setInterval(double seconds);
    void setMode(const QString& raw);
    void next();
    void setOverlayEnabled(bool enabled);
    void setOverlayPosition(const QString& raw);
    void setOverlayFontSize(double points);
    void setOverlayOpacity(double opacity);
    void setOverlayDuration(double seconds);

Q_SIGNALS:
    void changed();

private:
    DesktopSlideshowManager* m_manager;
    bool m_enabled;
    std::optional<QString> m_folderPath;
    double m_interval;
    QString m_mode;
    bool m_overlayEnabled;
    QString m_overlayPosition;
    double m_overlayFontSize;
    double m_overlayOpacity;
    double m_overlayDuration;
};
