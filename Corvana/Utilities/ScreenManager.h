#pragma once
#include "DisplayIdentity.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QScreen>
#include <functional>

// The display id of a screen, computed from its current state on every call: the number from its
// monitor's EDID, else the "fallback-" form from its name and frame.
QString displayId(const QScreen& screen);
// The description the rule reads for a screen (EDID number, name, frame).
DisplayIdentity::ScreenDescription describeScreen(const QScreen& screen);

// The observable list of connected displays, in the platform's order.
class ScreenManager : public QObject {
    Q_OBJECT
public:
    struct ScreenInfo {
        QString id;
        QString name;
        bool isMain = false;
        QPointer<QScreen> screen;

        bool operator==(const ScreenInfo& o) const
        {
            return id == o.id && name == o.name && isMain == o.isMain && screen == o.screen;
        }
    };
    // Where the list comes from; the default reads the application's screens.
    using ScreenSource = std::function<QList<ScreenInfo>()>;

    static ScreenManager& shared();
    explicit ScreenManager(ScreenSource source = {}, QObject* parent = nullptr);

    const QList<ScreenInfo>& screens() const { return m_screens; }
    void setScreens(const QList<ScreenInfo>& screens);
    void refresh();

    static QList<ScreenInfo> currentApplicationScreens();

Q_SIGNALS:
    void screensChanged();

private:
    void installObservers();
    void handleChanged();

    ScreenSource m_source;
    QList<ScreenInfo> m_screens;
};
