#pragma once
#include <QDialog>
#include <QImage>
#include <QPointer>
#include <QUuid>
#include <QWidget>
#include <memory>
#include <optional>


class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class Wallpaper;
class WallpaperEditorViewModel;
class WallpaperVersion;

// One saved version in the strip: thumbnail (decoded off the GUI thread), name and time.
class VersionCard : public QWidget {
    Q_OBJECT
public:
    VersionCard(WallpaperVersion* version, bool isActive, QWidget* parent = nullptr);

    QUuid versionId() const { return m_id; }
    bool isActive() const { return m_active; }
    void setActive(bool active);
    // The version's label (its notes, else its creation date and time) and the card's time line.
    QString displayName() const;
    QString timeText() const { return m_time; }
    bool hasThumbnail() const { return !m_thumbnail.isNull(); }
    QSize sizeHint() const override;
    static QSize cardSize();

Q_SIGNALS:
    void selected();

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    void updateToolTip();
    QString caption() const; // the label as drawn: a date and its time on two lines

    QPointer<WallpaperVersion> m_version;
    QUuid m_id;
    bool m_active;
    bool m_hovered = false;
    QString m_time;
    QImage m_thumbnail;
};

// The band of saved versions under the editor: header with the count and the rename pencil,
// cards newest first. A card loads its version into the editor and posts "editorProjectLoaded".
class VersionsBar : public QWidget {
    Q_OBJECT
public:
    explicit VersionsBar(std::shared_ptr<WallpaperEditorViewModel> model, QWidget* parent = nullptr);

    void refresh();
    void loadVersion(WallpaperVersion* version);
    void beginRename();
    void commitRename();
    void cancelRename();

    QList<VersionCard*> cards() const { return m_cards; }
    int count() const { return int(m_versions.size()); }
    QString countText() const;
    std::optional<QUuid> currentId() const { return m_currentId; }
    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    QPushButton* renameButton() const { return m_pencil; }
    QDialog* renameSheet() const { return m_renameSheet; }
    QLineEdit* renameField() const { return m_renameField; }
    QString renameText() const;
    void setRenameText(const QString& text);

protected:
    void showEvent(QShowEvent*) override;
    void paintEvent(QPaintEvent*) override;

private:
    void watch(Wallpaper* wallpaper);
    void rebuildCards();
    void updateHeader();
    WallpaperVersion* versionWithId(const QUuid& id) const;

    std::shared_ptr<WallpaperEditorViewModel> m_model;
    QList<QPointer<WallpaperVersion>> m_versions;
    QPointer<Wallpaper> m_watched;
    bool m_refreshQueued = false;
    std::optional<QUuid> m_currentId;
    bool m_expanded = true;
    QPushButton* m_toggle = nullptr;
    QLabel* m_count = nullptr;
    QLabel* m_chevron = nullptr;
    QPushButton* m_pencil = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_row = nullptr;
    QHBoxLayout* m_rowLayout = nullptr;
    QList<VersionCard*> m_cards;
    QPointer<QDialog> m_renameSheet;
    QLineEdit* m_renameField = nullptr;
};
