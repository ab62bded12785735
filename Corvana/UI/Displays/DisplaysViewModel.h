#pragma once
#include "UI/Displays/DisplayCardModel.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <functional>

// The Displays tab's list of cards: one card model per connected display, in the platform's
// order, rebuilt when displays come, go or change their frame. Main thread only.
class DisplaysViewModel : public QObject {
    Q_OBJECT
public:
    using Display = DisplayCardModel::Display;
    using ScreenSource = std::function<QList<Display>()>;

    // The application's screens, the primary one marked as main.
    static QList<Display> applicationDisplays();

    // `source` none: the application's screens, followed as they change.
    explicit DisplaysViewModel(ScreenSource source = {}, QObject* parent = nullptr);

    const QList<DisplayCardModel*>& cards() const { return m_cards; }
    // Reads the display list again; new cards read their stored assignments. Cards of displays
    // that are still there are kept.
    void refresh();

Q_SIGNALS:
    void cardsChanged();

private:
    void followApplicationScreens();
    void watchLibrary();
    void scheduleRefresh();

    ScreenSource m_source;
    QList<DisplayCardModel*> m_cards;
    QMetaObject::Connection m_librarySaves;
    bool m_refreshQueued = false;
};
