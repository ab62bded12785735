#pragma once
#include <QDialog>
#include <QPointer>
#include <QUrl>
#include <optional>

class AerialWalkthroughModel;
class AerialIntegrationService;
class QLabel;
class QPushButton;
class QScrollArea;
class QVariantAnimation;

// The Aerial setup walkthrough: a sheet of five steps (what Aerial is, download, install, sync,
// configure) with an installation badge, a step progress row and a navigation bar. Everything it
// does to Aerial goes through the Aerial integration service.
class AerialWalkthroughView : public QDialog {
    Q_OBJECT
public:
    explicit AerialWalkthroughView(QWidget* parent = nullptr);
    AerialWalkthroughView(AerialIntegrationService& service, QWidget* parent);

    AerialWalkthroughModel* model() const { return m_model; }
    // The badge's text ("Aerial Installed" / "Aerial Not Found").
    QString badgeText() const;
    // The step card on show.
    QWidget* stepCard() const { return m_card; }

    // The open dialog for an Aerial bundle ("Install"); nothing when cancelled.
    static std::optional<QUrl> chooseSaverBundle(QWidget* parent);
    // The install step's open dialog, and what follows its confirmation.
    void presentSaverOpenPanel();
    void installChosen(const QUrl& url);
    // The sync step's button.
    void syncCurrentToAerial();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void build();
    void refreshStatus();
    void showStep();
    void updateNavigation();
    QWidget* makeStepContent(int step);
    QWidget* introStep();
    QWidget* downloadStep();
    QWidget* installStep();
    QWidget* syncStep();
    QWidget* configureStep();

    AerialWalkthroughModel* m_model;
    QWidget* m_badgeBox = nullptr;
    QLabel* m_badgeDot = nullptr;
    QLabel* m_badge = nullptr;
    QWidget* m_progress = nullptr;
    QScrollArea* m_scroll = nullptr;
    QPointer<QWidget> m_card;
    QPushButton* m_previous = nullptr;
    QPushButton* m_skip = nullptr;
    QPushButton* m_next = nullptr;
    QPushButton* m_done = nullptr;
    QVariantAnimation* m_pulse = nullptr;
    double m_pulseValue = 0; // 0 to 1: the animation between the calm and the bright state
    QList<QPointF> m_circleOffsets;
};
