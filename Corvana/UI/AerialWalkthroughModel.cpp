/*
 * Holds the walkthrough's state and turns the user's actions into calls on
 * AerialIntegrationService. The step index is changed only by setStep, which clamps it and emits
 * stepChanged only on a real change; the installation status is detected once at construction and
 * again by refreshStatus, which emits statusChanged. navigation() derives the bar's buttons from
 * both, and skipToSync checks it before jumping.
 */
#include "AerialWalkthroughModel.h"


const AerialWalkthroughModel::StepInfo& AerialWalkthroughModel::stepInfo(int step)
{
    static const StepInfo steps[totalSteps] = {
        {QStringLiteral("play.tv.fill"), {Qt::cyan, QColor(0x0A, 0x84, 0xFF)}, QStringLiteral("What is Aerial?"), QStringLiteral("Beautiful screensaver for macOS")},
        {QStringLiteral("arrow.down.circle.fill"), {QColor(0x30, 0xD1, 0x58), QColor(0x66, 0xD4, 0xCF)}, QStringLiteral("Download Aerial"), QStringLiteral("Get the latest version")},
        {QStringLiteral("folder.fill.badge.plus"), {QColor(0xFF, 0x9F, 0x0A), QColor(0xFF, 0xD6, 0x0A)}, QStringLiteral("Install Aerial"), QStringLiteral("Add screensaver to your Mac")},
        {QStringLiteral("arrow.triangle.2.circlepath"), {QColor(0xBF, 0x5A, 0xF2), QColor(0xFF, 0x37, 0x5F)}, QStringLiteral("Sync Your Wallpapers"), QStringLiteral("Connect Corvana to Aerial")},
        {QStringLiteral("checkmark.seal.fill"), {QColor(0x30, 0xD1, 0x58), Qt::cyan}, QStringLiteral("Configure Aerial"), QStringLiteral("Final setup in Aerial")},
    };
    // Steps out of range are clamped: -1 gives the first step's info and 9 the last one's.
    return steps[qBound(0, step, totalSteps - 1)];
}

AerialWalkthroughModel::AerialWalkthroughModel(AerialIntegrationService& service, QObject* parent)
    : QObject(parent), m_service(service), m_status(service.detectInstallation())
{
}

AerialWalkthroughModel::Navigation AerialWalkthroughModel::navigation() const
{
    Navigation nav;
    nav.previous = m_step >= 1;
    // Skipping ahead is offered only up to and on the install step, and only when Aerial was found
    // installed.
    nav.skipToSync = m_step <= install && m_status.isInstalled;
    nav.next = m_step < totalSteps - 1;
    nav.done = !nav.next;
    return nav;
}

void AerialWalkthroughModel::setStep(int step)
{
    step = qBound(0, step, totalSteps - 1);
    // Thanks to the clamp, previous() on the first step and next() on the last step change nothing
    // and emit no signal.
    if (step == m_step)
        return;
    m_step = step;
    Q_EMIT stepChanged(step);
}

void AerialWalkthroughModel::previous() { setStep(m_step - 1); }
void AerialWalkthroughModel::next() { setStep(m_step + 1); }

void AerialWalkthroughModel::skipToSync()
{
    if (navigation().skipToSync)
        setStep(sync);
}

void AerialWalkthroughModel::refreshStatus()
{
    m_status = m_service.detectInstallation();
    Q_EMIT statusChanged();
}

std::optional<QString> AerialWalkthroughModel::installFromFile(const QUrl& url)
{
    const Result<void> installed = m_service.installFromFile(url);
    // On failure the service's error description goes back to the view for display, and the status
    // refresh below is skipped.
    if (!installed)
        return installed.error().description;
    refreshStatus();
    return std::nullopt;
}

AerialWalkthroughModel::SyncOutcome AerialWalkthroughModel::syncCurrentToAerial()
{
    const Result<QString> folder = m_service.syncRegisterAndPrune();
    // A failed sync yields only the error's description; a success builds the informative text
    // around the folder path the service returned.
    if (!folder)
        return SyncOutcome{false, folder.error().description, QString()};
    return SyncOutcome{true, QStringLiteral("Synced to Aerial"),
                       QStringLiteral("Added a link to the current Corvana video in:\n") + folder.value()
                           + QStringLiteral("\n\nSelect it from Aerial's Custom Videos settings.")};
}
