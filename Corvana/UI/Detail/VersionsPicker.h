#pragma once
#include <QUuid>
#include <QWidget>
#include <functional>
#include <optional>

class QHBoxLayout;
class QPushButton;
class QToolButton;
class VersionThumbnailCard;
class WallpaperVersion;

// The strip of a wallpaper's saved versions, newest first, with "Latest" and delete. The card of
// the active version carries a green check: the selection, else the current version, else the
// last one in stored order. It owns no data; the pane hands everything in.
class VersionsPicker : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void(const QUuid&)> select;
        std::function<void()> useLatest;
        std::function<void()> remove;
    };
    explicit VersionsPicker(Actions actions, QWidget* parent = nullptr);

    void setVersions(const QList<WallpaperVersion*>& versions, const std::optional<QUuid>& currentVersionId,
                     const std::optional<QUuid>& selectedVersionId);
    static std::optional<QUuid> activeId(const QList<WallpaperVersion*>& versions, const std::optional<QUuid>& current,
                                         const std::optional<QUuid>& selected);
    // Newest first; equal times keep their stored order.
    static QList<WallpaperVersion*> sorted(const QList<WallpaperVersion*>& versions);
    QList<VersionThumbnailCard*> cards() const { return m_cards; }
    QPushButton* latestButton() const { return m_latest; }
    QToolButton* deleteButton() const { return m_delete; }

private:
    Actions m_actions;
    QHBoxLayout* m_strip;
    QList<VersionThumbnailCard*> m_cards;
    QPushButton* m_latest;
    QToolButton* m_delete;
};
