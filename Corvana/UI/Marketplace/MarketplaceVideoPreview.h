#pragma once
#include "Platform/Video/MpvVideoWidget.h"

#include <QTimer>
#include <QUrl>

// One video address playing muted and looping without controls (2 s read-ahead). A playback
// failure restarts it from the start at most three times, 1, 2 and 4 s apart.
class MarketplaceVideoPreview : public MpvVideoWidget {
    Q_OBJECT
public:
    static constexpr int maxRestarts = 3;

    explicit MarketplaceVideoPreview(const QUrl& url, QWidget* parent = nullptr);
    int restarts() const { return m_restarts; }

private:
    QUrl m_url;
    int m_restarts = 0;
    QTimer m_restart;
};
