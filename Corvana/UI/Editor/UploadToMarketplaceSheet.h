#pragma once
#include "Models/WallpaperProject.h"
#include "Platform/Error.h"

#include <QDialog>
#include <QUuid>
#include <memory>
#include <optional>

class ModelContext;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class SmallSpinner;

// The state and work of one upload sheet. The sheet holds it through a shared pointer and so does
// a running upload, which therefore finishes (and keeps its folder) after the sheet is closed;
// only the sheet's own updates die with it.
class UploadToMarketplaceModel : public QObject, public std::enable_shared_from_this<UploadToMarketplaceModel> {
    Q_OBJECT
public:
    struct VersionChoice {
        QUuid id;
        QString label;
    };

    static std::shared_ptr<UploadToMarketplaceModel> create(WallpaperProject project, QString overlayHTML,
                                                            std::optional<QUuid> wallpaperId, ModelContext* context);

    // The form.
    QString title;
    QString description;
    QString tags;
    bool includeOverlay = true;
    std::optional<QUuid> selectedVersionId;

    // What the sheet shows.
    bool isUploading() const { return m_uploading; }
    std::optional<QString> errorText() const { return m_error; }
    std::optional<QString> successText() const { return m_success; }
    std::optional<int> uploadsRemaining() const { return m_remaining; }
    // Newest first; the first entry of the picker ("Current Editor State") is not among them.
    QList<VersionChoice> versionChoices() const { return m_choices; }
    bool canUpload() const;
    // The folder of the last upload (kept after it).
    QString lastFolder() const { return m_folder; }

    void loadVersions();
    void refreshQuota();
    void doUpload();

    // The asset's MIME type by extension; the project chosen for the upload and its overlay.
    static QString mimeType(const QUrl& media);
    std::pair<WallpaperProject, QString> chosenProjectAndOverlay() const;
    // Writes the 64 x 64 dark grey placeholder preview.
    static bool writePlaceholderPreview(const QString& path);

Q_SIGNALS:
    void changed();
    void uploadFinished(bool success);

private:
    UploadToMarketplaceModel(WallpaperProject project, QString overlayHTML, std::optional<QUuid> wallpaperId,
                             ModelContext* context);
    void fail(const QString& description);
    void send(const QUrl& asset, const QString& mime, const QString& overlay);
    void writePreviewThenSend(const WallpaperProject& project, const QString& overlay, const std::optional<QUrl>& media,
                              const QUrl& asset, const QString& mime);

    WallpaperProject m_project;
    QString m_overlayHTML;
    std::optional<QUuid> m_wallpaperId;
    ModelContext* m_context;
    bool m_uploading = false;
    std::optional<QString> m_error;
    std::optional<QString> m_success;
    std::optional<int> m_remaining;
    QList<VersionChoice> m_choices;
    QString m_folder;
};

// The sheet that sends the editor's project to the marketplace: title, description, tags, the
// version, the overlay switch, the remaining uploads and the Upload button.
class UploadToMarketplaceSheet : public QDialog {
    Q_OBJECT
public:
    UploadToMarketplaceSheet(WallpaperProject project, QString overlayHTML, std::optional<QUuid> wallpaperId,
                             ModelContext* context, QWidget* parent);

    const std::shared_ptr<UploadToMarketplaceModel>& model() const { return m_model; }
    QLineEdit* titleField() const { return m_title; }
    QLineEdit* descriptionField() const { return m_description; }
    QLineEdit* tagsField() const { return m_tags; }
    QComboBox* versionPicker() const { return m_versions; }
    QCheckBox* overlaySwitch() const { return m_overlay; }
    QPushButton* uploadButton() const { return m_upload; }
    QString quotaText() const;
    QString errorText() const;
    QString successText() const;

protected:
    void showEvent(QShowEvent*) override;

private:
    void sync();

    std::shared_ptr<UploadToMarketplaceModel> m_model;
    QLabel* m_quota;
    QLineEdit* m_title;
    QLineEdit* m_description;
    QLineEdit* m_tags;
    QWidget* m_versionRow;
    QComboBox* m_versions;
    QCheckBox* m_overlay;
    QLabel* m_successLabel;
    QLabel* m_errorLabel;
    QPushButton* m_upload;
    SmallSpinner* m_spinner;
};
