#pragma once
#include "Services/AerialIntegrationService.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QString>
#include <optional>

// The state of the Aerial setup walkthrough: which of its five steps shows, what Aerial's
// installation looked like when last detected, which navigation buttons the bar offers, and the
// actions of its steps (install a chosen bundle, sync the current video).
class AerialWalkthroughModel : public QObject {
    Q_OBJECT
public:
    static constexpr int totalSteps = 5;
    enum Step { intro = 0, download = 1, install = 2, sync = 3, configure = 4 };

    struct StepInfo {
        QString icon;
        QList<QColor> iconColors;
        QString title;
        QString subtitle;
    };
    static const StepInfo& stepInfo(int step);

    // The navigation bar's items as they are offered now; exactly one of next and done.
    struct Navigation {
        bool previous = false;
        bool skipToSync = false;
        bool next = false;
        bool done = false;
        bool operator==(const Navigation&) const = default;
    };

    // What the sync reports: an error's message, or the success alert's two texts.
    struct SyncOutcome {
        bool succeeded = false;
        QString message;
        QString informativeText;
    };

    explicit AerialWalkthroughModel(AerialIntegrationService& service = AerialIntegrationService::shared(), QObject* parent = nullptr);

    int currentStep() const { return m_step; }
    const AerialIntegrationService::InstallationStatus& aerialStatus() const { return m_status; }
    Navigation navigation() const;
    AerialIntegrationService& service() const { return m_service; }

    void previous();
    void next();
    void skipToSync();
    void refreshStatus();

    // Installs the chosen bundle; on success the status is detected again. The error's message
    // otherwise, with the status left as it was.
    std::optional<QString> installFromFile(const QUrl& url);
    // Sync, then registration (its error is dropped), then clean-up.
    SyncOutcome syncCurrentToAerial();

Q_SIGNALS:
    void stepChanged(int step);
    void statusChanged();

private:
    void setStep(int step);

    AerialIntegrationService& m_service;
    int m_step = 0;
    AerialIntegrationService::InstallationStatus m_status;
};
