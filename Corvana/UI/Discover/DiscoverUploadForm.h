#pragma once
#include "Models/Wallpaper.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QTimer;

// The upload sheet's form: the library wallpaper chosen for upload, its title, description and
// tags, and the state of the upload to the marketplace. It outlives the sheet (closing and
// reopening the sheet keeps what was typed) and lives as long as the Discover tab; main thread only.
class DiscoverUploadForm : public QObject {
    Q_OBJECT
public:
    explicit DiscoverUploadForm(QObject* parent = nullptr);

    Wallpaper* selectedUploadWallpaper() const { return m_selectedUploadWallpaper; }
    // Chooses the wallpaper to upload; empty title and tag fields take its title and tags.
    void chooseUploadWallpaper(Wallpaper* wallpaper);
    void clearUploadWallpaper();
    const QString& uploadTitle() const { return m_uploadTitle; }
    void setUploadTitle(const QString& text);
    const QString& uploadDescription() const { return m_uploadDescription; }
    void setUploadDescription(const QString& text);
    const QString& uploadTags() const { return m_uploadTags; }
    void setUploadTags(const QString& text);
    bool isUploading() const { return m_isUploading; }
    const std::optional<QString>& uploadError() const { return m_uploadError; }
    bool uploadSuccess() const { return m_uploadSuccess; }
    // The MIME type sent for a file of this extension (any letter case).
    static QString mimeType(const QString& extension);
    // The tags of the comma-separated text: trimmed, empty ones dropped, in order.
    static QStringList splitTags(const QString& text);
    // Uploads the chosen wallpaper's first existing local file (the local copy, the image, the
    // source) with a PNG preview, from a private temporary folder that goes when the attempt ends.
    // Two seconds after a success the form is emptied and closeRequested() asks for the sheet to
    // close. `done` (optional) runs when the attempt ended.
    void performUpload(std::function<void()> done = {});

Q_SIGNALS:
    void uploadChanged();
    // Two seconds after a successful upload, once the form is empty: the sheet is done.
    void closeRequested();

private:
    QPointer<Wallpaper> m_selectedUploadWallpaper;
    QString m_uploadTitle;
    QString m_uploadDescription;
    QString m_uploadTags;
    bool m_isUploading = false;
    std::optional<QString> m_uploadError;
    bool m_uploadSuccess = false;
    QTimer* m_uploadReset = nullptr;
};
