#pragma once
#include "Platform/Error.h"

#include <QImage>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>

// A picture loaded from an address that logs the start, the success and the failure of its load
// under a prefix its user gives. Until the picture is there (and after a failure) it shows the
// placeholder; the picture fills the view, cropped to its aspect.
class LoggedAsyncImage : public QWidget {
    Q_OBJECT
public:
    enum class ImageLoadState { idle, loading, success, failed };

    LoggedAsyncImage(const std::optional<QUrl>& url, const QString& logPrefix, std::function<QWidget*(QWidget*)> placeholder = {},
                     QWidget* parent = nullptr);

    ImageLoadState imageLoadingState() const { return m_state; }
    const std::optional<Error>& failure() const { return m_failure; }
    const QImage& image() const { return m_image; }
    void setUrl(const std::optional<QUrl>& url);

protected:
    void showEvent(QShowEvent*) override;
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void startLoad();
    void setPhaseWidgets();

    std::optional<QUrl> m_url;
    QString m_logPrefix;
    ImageLoadState m_state = ImageLoadState::idle;
    std::optional<Error> m_failure;
    QImage m_image;
    QWidget* m_placeholder = nullptr;
    bool m_requested = false;
    int m_generation = 0;
};
