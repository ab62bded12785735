#pragma once
#include "Models/StoredFields.h"
#include "Platform/Store/PersistentModel.h"

#include <QDateTime>

// What one display shows, kept so it can be restored after display changes, wake and restart.
// Table "ScreenAssignment"; id is unique there, displayId is not (the assignment controller keeps
// one row per display). mode is "video" or "static" ("web" is only understood by the settings'
// preview). overlayHTML null: the display shows the wallpaper's own overlay (if it has one);
// present and empty: the user switched the wallpaper's widgets off there, and the display shows it
// without any overlay, also after a restart; otherwise the display shows that overlay.
class ScreenAssignment : public PersistentModel {
    Q_OBJECT
    CORVANA_STORED_RECORD
public:
    ScreenAssignment(QString displayId, QString displayName, QUuid wallpaperId, QString mode, std::optional<QString> overlayHTML,
                     bool reverseLoop);

    QUuid id() const { return m_id; }
    QString displayId() const { return m_displayId; }
    QString displayName() const { return m_displayName; }
    QUuid wallpaperId() const { return m_wallpaperId; }
    QString mode() const { return m_mode; }
    std::optional<QString> overlayHTML() const { return m_overlayHTML; }
    std::optional<bool> reverseLoop() const { return m_reverseLoop; }
    QDateTime updatedAt() const { return m_updatedAt; }

    // The overlay a row records for a display whose widgets the user switched off, and whether a
    // recorded overlay is that one. Only the empty text counts: a row of white space still shows
    // the wallpaper's own overlay, as it always did.
    static QString widgetsOffOverlay() { return QStringLiteral(""); }
    static bool widgetsOff(const std::optional<QString>& overlayHTML) { return overlayHTML && overlayHTML->isEmpty(); }

    void setDisplayId(const QString& v) { update(m_displayId, v, "displayId"); }
    void setDisplayName(const QString& v) { update(m_displayName, v, "displayName"); }
    void setWallpaperId(const QUuid& v) { update(m_wallpaperId, v, "wallpaperId"); }
    void setMode(const QString& v) { update(m_mode, v, "mode"); }
    void setOverlayHTML(const std::optional<QString>& v) { update(m_overlayHTML, v, "overlayHTML"); }
    void setReverseLoop(std::optional<bool> v) { update(m_reverseLoop, v, "reverseLoop"); }
    void setUpdatedAt(const QDateTime& v) { update(m_updatedAt, v, "updatedAt"); }

private:
    ScreenAssignment() = default;

    template <typename F>
    void forEachField(F&& f)
    {
        f(m_id), f(m_displayId), f(m_displayName), f(m_wallpaperId), f(m_mode), f(m_overlayHTML), f(m_reverseLoop), f(m_updatedAt);
    }

    QUuid m_id;
    QString m_displayId;
    QString m_displayName;
    QUuid m_wallpaperId;
    QString m_mode;
    std::optional<QString> m_overlayHTML;
    std::optional<bool> m_reverseLoop;
    QDateTime m_updatedAt;
};
