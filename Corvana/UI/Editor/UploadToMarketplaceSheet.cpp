/*
 * Prepares a wallpaper in the editor and sends it to the marketplace. The sheet's widgets write
 * straight into the model's public fields, and each changed signal from the model makes sync
 * redraw the quota, versions, messages and Upload button. doUpload picks a project and overlay,
 * either from a saved version or from the editor's state, and writes them into a kept temporary
 * folder. It uses the first layer's video as the asset or else zips the folder;
 * writePreviewThenSend then makes preview.png, and send passes everything to MarketplaceService.
 * The model lives in a shared_ptr, so each asynchronous callback keeps it alive until it reports.
 */
#include "UI/Editor/UploadToMarketplaceSheet.h"

#include "Models/Wallpaper.h"
#include "Platform/Image/ImageImport.h"
#include "Services/MarketplaceService.h"
#include "Services/MarketplaceUpload.h"
#include "Services/PreviewHelper.h"
#include "Services/ZipHelper.h"
#include "UI/Components/ModernButtonStyle.h"
#include "UI/Components/SmallSpinner.h"
#include "UI/Components/Theme.h"
#include "UI/Editor/WallpaperEditorViewModel.h"
#include "Utilities/VersionLabel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// Uploads allowed without unlimited access. refreshQuota shows this minus the count already made,
// clamped to 0..15, so 12 made gives 3 and 20 made gives 0.
constexpr int uploadLimit = 15;

Result<void> writeFile(const QString& path, const QByteArray& bytes)
{
    // QSaveFile writes to a temporary file and replaces path only on commit, so a failed or short
    // write leaves no partial file. Failure comes back as an Error with domain "upload" and code
    // 1.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return Error{QStringLiteral("upload"), 1, QStringLiteral("Could not write %1: %2").arg(QFileInfo(path).fileName(), file.errorString())};
    return {};
}

std::optional<QUrl> firstLayerMedia(const WallpaperProject& project, EditorLayer::Kind kind)
{
    // Only the first layer counts, and only when its kind is the one asked for.
    if (project.layers.isEmpty() || project.layers.first().kind() != kind)
        return std::nullopt;
    // The video cast is tried before the image cast; a layer of the asked kind matches the one for
    // its kind.
    if (const auto* video = project.layers.first().as<EditorLayer::Video>())
        return video->url;
    if (const auto* image = project.layers.first().as<EditorLayer::Image>())
        return image->url;
    return std::nullopt;
}

}

// ---------------------------------------------------------------- model

std::shared_ptr<UploadToMarketplaceModel> UploadToMarketplaceModel::create(WallpaperProject project, QString overlayHTML,
                                                                           std::optional<QUuid> wallpaperId,
                                                                           ModelContext* context)
{
    // Placed in a shared_ptr at creation because refreshQuota, writePreviewThenSend and send call
    // shared_from_this, which needs an owning shared_ptr.
    return std::shared_ptr<UploadToMarketplaceModel>(
        new UploadToMarketplaceModel(std::move(project), std::move(overlayHTML), std::move(wallpaperId), context));
}

UploadToMarketplaceModel::UploadToMarketplaceModel(WallpaperProject project, QString overlayHTML,
                                                   std::optional<QUuid> wallpaperId, ModelContext* context)
    : m_project(std::move(project)), m_overlayHTML(std::move(overlayHTML)), m_wallpaperId(std::move(wallpaperId)), m_context(context)
{
}

bool UploadToMarketplaceModel::canUpload() const
{
    // An unknown quota (no value, as when unlimited or not loaded yet) does not block; a known 0
    // does, as do a running upload and a title made only of spaces.
    return !m_uploading && !title.trimmed().isEmpty() && !(m_remaining && *m_remaining < 1);
}

void UploadToMarketplaceModel::loadVersions()
{
    // Without a wallpaper id, or when the wallpaper is not found, the choices and selection stay
    // as they were.
    if (!m_wallpaperId)
        return;
    Wallpaper* w = WallpaperEditorViewModel::wallpaperWithId(m_context, *m_wallpaperId);
    if (!w)
        return;
    QList<WallpaperVersion*> versions = w->versions();
    // Newest first; the stable sort keeps the stored order of versions with equal timestamps.
    std::stable_sort(versions.begin(), versions.end(),
                     [](const WallpaperVersion* a, const WallpaperVersion* b) { return a->createdAt() > b->createdAt(); });
    m_choices.clear();
    for (const WallpaperVersion* v : versions)
        m_choices.append({v->id(), VersionLabel::pickerLabel(v->notes(), v->createdAt())});
    // The picker starts on the version the wallpaper currently uses.
    selectedVersionId = w->currentVersionId();
    Q_EMIT changed();
}

void UploadToMarketplaceModel::refreshQuota()
{
    auto self = shared_from_this();
    MarketplaceService::shared().hasUnlimitedUploads([self](bool unlimited) {
        // Unlimited clears the count, which hides the quota line and lifts the limit in canUpload.
        if (unlimited) {
            self->m_remaining.reset();
            Q_EMIT self->changed();
            return;
        }
        // The count only hints; the server decides when an upload is refused.
        MarketplaceService::shared().listMyWallpapers(1, 1, [self](Result<MarketplaceService::WallpaperPage> page) {
            // A failed request leaves the previous count in place.
            if (!page.ok())
                return;
            // The page's total counts every upload when the server gives one; otherwise only the
            // items on this page are counted.
            const qint64 made = page->total ? *page->total : page->items.size();
            self->m_remaining = int(std::clamp<qint64>(uploadLimit - made, 0, uploadLimit));
            Q_EMIT self->changed();
        });
    });
}

QString UploadToMarketplaceModel::mimeType(const QUrl& media)
{
    // Only the lower-cased extension of the URL's path decides, so "CLIP.MOV" is video/quicktime;
    // any other ending is sent as octet-stream.
    const QString ext = QFileInfo(media.path()).suffix().toLower();
    if (ext == QLatin1String("mp4"))
        return QStringLiteral("video/mp4");
    if (ext == QLatin1String("mov"))
        return QStringLiteral("video/quicktime");
    if (ext == QLatin1String("webm"))
        return QStringLiteral("video/webm");
    return QStringLiteral("application/octet-stream");
}

std::pair<WallpaperProject, QString> UploadToMarketplaceModel::chosenProjectAndOverlay() const
{
    // A selected version is used only when it is found and its project decodes. A decode failure
    // breaks out of the version loop, and the editor's own state is used instead.
    if (selectedVersionId && m_wallpaperId)
        if (Wallpaper* w = WallpaperEditorViewModel::wallpaperWithId(m_context, *m_wallpaperId))
            for (const WallpaperVersion* v : w->versions())
                if (v->id() == *selectedVersionId) {
                    const Result<WallpaperProject> decoded = WallpaperProject::decode(v->projectData());
                    if (!decoded.ok())
                        break;
                    // A version without its own overlay uses the editor's overlay; with the box
                    // unticked, the overlay is empty.
                    const QString overlay = includeOverlay ? v->overlayHTML().value_or(m_overlayHTML) : QString();
                    return {decoded.value(), overlay};
                }
    return {m_project, includeOverlay ? m_overlayHTML : QString()};
}

bool UploadToMarketplaceModel::writePlaceholderPreview(const QString& path)
{
    // A 64 by 64 grey picture, used when no real preview could be written.
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(QColor(0x55, 0x55, 0x55));
    return ImageImport::writePng(image, path);
}

void UploadToMarketplaceModel::fail(const QString& description)
{
    // The error is set and the uploading flag cleared before the signals, so sync and
    // uploadFinished listeners see the final state.
    m_error = description;
    m_uploading = false;
    Q_EMIT changed();
    Q_EMIT uploadFinished(false);
}

void UploadToMarketplaceModel::doUpload()
{
    // A second click while an upload runs is ignored.
    if (m_uploading)
        return;
    m_uploading = true;
    Q_EMIT changed();

    // A private folder (0700) that stays after the upload.
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/corvana-upload-XXXXXX"));
    if (!folder.isValid()) {
        fail(QStringLiteral("Could not create the upload folder: ") + folder.errorString());
        return;
    }
    // Kept after this function returns because the preview and upload callbacks still read files
    // in it.
    folder.setAutoRemove(false);
    m_folder = folder.path();

    // Chosen once here; the written files, the preview and the sent overlay all come from this
    // pair.
    const auto [project, overlay] = chosenProjectAndOverlay();
    const Result<QByteArray> json = project.encode();
    if (!json.ok()) {
        fail(json.error().description);
        return;
    }
    if (const Result<void> w = writeFile(m_folder + QStringLiteral("/project.json"), *json); !w.ok()) {
        fail(w.error().description);
        return;
    }
    if (const Result<void> w = writeFile(m_folder + QStringLiteral("/overlay.html"), overlay.toUtf8()); !w.ok()) {
        fail(w.error().description);
        return;
    }

    // A video first layer is sent as the asset itself, with its own MIME type; any other project
    // is sent as a zip of the folder.
    const std::optional<QUrl> media = firstLayerMedia(project, EditorLayer::Kind::video);
    if (media) {
        writePreviewThenSend(project, overlay, media, *media, mimeType(*media));
        return;
    }
    // The folder is zipped before writePreviewThenSend writes preview.png, so the preview is not
    // yet in the folder when it is zipped.
    const QString bundle = m_folder + QStringLiteral("/bundle.zip");
    if (const Result<void> zipped = ZipHelper::zipFolder(QUrl::fromLocalFile(m_folder), QUrl::fromLocalFile(bundle)); !zipped.ok()) {
        // An empty description is replaced by a message carrying the error code.
        fail(zipped.error().description.isEmpty() ? QStringLiteral("The archive could not be made (zip exit status %1).")
                                                        .arg(zipped.error().code)
                                                  : zipped.error().description);
        return;
    }
    writePreviewThenSend(project, overlay, std::nullopt, QUrl::fromLocalFile(bundle), QStringLiteral("application/zip"));
}

void UploadToMarketplaceModel::writePreviewThenSend(const WallpaperProject& project, const QString& overlay,
                                                    const std::optional<QUrl>& media, const QUrl& asset, const QString& mime)
{
    const QString preview = m_folder + QStringLiteral("/preview.png");
    const QUrl previewURL = QUrl::fromLocalFile(preview);
    auto self = shared_from_this();
    // Runs once a preview attempt has ended. On failure it tries the fallback, then a plain
    // placeholder, and it sends in every case, so a missing preview never stops the upload.
    auto finish = [self, preview, asset, mime, overlay](bool written, std::function<bool()> fallback) {
        if (!written && !(fallback && fallback()))
            writePlaceholderPreview(preview);
        self->send(asset, mime, overlay);
    };
    // A video preview tries the overlay over the video first, then a snapshot of the video alone.
    if (media) {
        const QUrl video = *media;
        PreviewHelper::writeOverlayPreview(PreviewHelper::FromVideo{video}, overlay, previewURL,
                                           [finish, video, previewURL](bool written) {
                                               // The fallback runs synchronously inside finish, so
                                               // its by-reference captures are still alive.
                                               finish(written, [&] { return PreviewHelper::writeVideoSnapshot(video, previewURL); });
                                           });
        return;
    }
    if (const auto image = firstLayerMedia(project, EditorLayer::Kind::image)) {
        const QUrl still = *image;
        PreviewHelper::writeOverlayPreview(PreviewHelper::FromImage{still}, overlay, previewURL,
                                           [finish, still, previewURL](bool written) {
                                               finish(written, [&] { return PreviewHelper::writeImagePreview(still, previewURL); });
                                           });
        return;
    }
    // With neither a video nor an image first layer, the overlay is drawn with no background, and
    // a failure goes straight to the placeholder.
    PreviewHelper::writeOverlayPreview(PreviewHelper::FromVideo{std::nullopt}, overlay, previewURL,
                                       [finish](bool written) { finish(written, {}); });
}

void UploadToMarketplaceModel::send(const QUrl& asset, const QString& mime, const QString& overlay)
{
    const QFileInfo info(asset.toLocalFile());
    // A file that cannot be found skips the size check.
    if (info.exists() && info.size() > MarketplaceUpload::maxAssetBytes) {
        m_error = QStringLiteral("File too large. Max 110 MB.");
        m_uploading = false;
        Q_EMIT changed();
        Q_EMIT uploadFinished(false);
        return;
    }
    MarketplaceService::UploadRequest request;
    request.title = title;
    request.description = description;
    request.tags = MarketplaceUpload::splitTags(tags);
    // includeOverlay is read again at send time, so unticking the box while the preview is made
    // still sends no overlay.
    request.htmlOverlay = includeOverlay ? overlay : QString();
    request.cssOverlay = QString();
    request.threeJSConfigJSON = QStringLiteral("{}");
    request.assetFile = asset;
    request.assetMimeType = mime;
    // The same path writePreviewThenSend wrote the preview or placeholder to.
    request.previewImage = QUrl::fromLocalFile(m_folder + QStringLiteral("/preview.png"));
    auto self = shared_from_this();
    MarketplaceService::shared().uploadWallpaper(request, [self](Result<void> result) {
        // The uploading flag is cleared for both outcomes, before the signals are emitted.
        self->m_uploading = false;
        if (result.ok()) {
            self->m_error.reset();
            self->m_success = QStringLiteral("Submitted for Review");
            if (self->m_remaining)
                self->m_remaining = std::max(0, *self->m_remaining - 1);
        } else {
            self->m_error = result.error().description;
        }
        Q_EMIT self->changed();
        Q_EMIT self->uploadFinished(result.ok());
    });
}

// ---------------------------------------------------------------- sheet

UploadToMarketplaceSheet::UploadToMarketplaceSheet(WallpaperProject project, QString overlayHTML,
                                                   std::optional<QUuid> wallpaperId, ModelContext* context, QWidget* parent)
    : QDialog(parent)
    , m_model(UploadToMarketplaceModel::create(std::move(project), std::move(overlayHTML), std::move(wallpaperId), context))
{
    setObjectName(QStringLiteral("UploadToMarketplaceSheet"));
    setWindowTitle(QStringLiteral("Upload to Marketplace"));
    // Window-modal: it blocks its parent window, not the whole application.
    setWindowModality(Qt::WindowModal);
    setMinimumWidth(520);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    auto* header = new QHBoxLayout();
    auto* title = new QLabel(QStringLiteral("Upload to Marketplace"), this);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    header->addWidget(title);
    header->addStretch(1);
    header->addWidget(close);
    column->addLayout(header);

    m_quota = AppTheme::label(QString(), AppTheme::font(11), AppTheme::white(0.55), this);
    m_quota->setObjectName(QStringLiteral("uploadsRemaining"));
    column->addWidget(m_quota);
    auto field = [&](const QString& placeholder) {
        auto* edit = new QLineEdit(this);
        edit->setPlaceholderText(placeholder);
        column->addWidget(edit);
        return edit;
    };
    m_title = field(QStringLiteral("Title"));
    m_description = field(QStringLiteral("Description"));
    m_tags = field(QStringLiteral("Tags (comma separated)"));

    m_versionRow = new QWidget(this);
    auto* versionRow = new QHBoxLayout(m_versionRow);
    versionRow->setContentsMargins(0, 0, 0, 0);
    versionRow->addWidget(AppTheme::label(QStringLiteral("Version"), AppTheme::font(11), AppTheme::white(0.55), m_versionRow));
    m_versions = new QComboBox(m_versionRow);
    m_versions->setObjectName(QStringLiteral("versionPicker"));
    versionRow->addWidget(m_versions, 1);
    column->addWidget(m_versionRow);

    m_overlay = new QCheckBox(QStringLiteral("Include HTML Overlay"), this);
    m_overlay->setChecked(true);
    column->addWidget(m_overlay);
    m_successLabel = AppTheme::label(QString(), AppTheme::font(11), AppTheme::green(), this);
    m_successLabel->setObjectName(QStringLiteral("successText"));
    m_errorLabel = AppTheme::label(QString(), AppTheme::font(11), QColor(0xFF, 0x45, 0x3A), this);
    m_errorLabel->setObjectName(QStringLiteral("errorText"));
    m_errorLabel->setWordWrap(true);
    column->addWidget(m_successLabel);
    column->addWidget(m_errorLabel);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    m_spinner = new SmallSpinner(this, 0.7);
    buttons->addWidget(m_spinner);
    m_upload = new QPushButton(QStringLiteral("Upload"), this);
    m_upload->setObjectName(QStringLiteral("uploadButton"));
    ModernButtonStyle::apply(m_upload, ModernButtonStyle::Style::primary);
    buttons->addWidget(m_upload);
    column->addLayout(buttons);

    // The lambdas hold a raw pointer. The sheet owns the model through m_model, and each
    // connection uses the sheet as context, so the connections go away with the sheet.
    auto* model = m_model.get();
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    // Only the title feeds canUpload, so only title edits re-sync the sheet at once.
    connect(m_title, &QLineEdit::textChanged, this, [this, model](const QString& t) { model->title = t; sync(); });
    connect(m_description, &QLineEdit::textChanged, this, [model](const QString& t) { model->description = t; });
    connect(m_tags, &QLineEdit::textChanged, this, [model](const QString& t) { model->tags = t; });
    connect(m_overlay, &QCheckBox::toggled, this, [model](bool on) { model->includeOverlay = on; });
    connect(m_versions, &QComboBox::activated, this, [this, model](int index) {
        const QString id = m_versions->itemData(index).toString();
        // The first entry carries an empty id and stands for the current editor state.
        model->selectedVersionId = id.isEmpty() ? std::nullopt : std::optional<QUuid>(QUuid(id));
    });
    connect(m_upload, &QPushButton::clicked, this, [model] { model->doUpload(); });
    connect(model, &UploadToMarketplaceModel::changed, this, &UploadToMarketplaceSheet::sync);
    // Called once now, so the button and labels match the model before it has emitted anything.
    sync();
}

void UploadToMarketplaceSheet::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Loaded on every show, not at construction, so reopening the sheet picks up new versions and
    // a fresh quota.
    m_model->loadVersions();
    m_model->refreshQuota();
}

void UploadToMarketplaceSheet::sync()
{
    const auto remaining = m_model->uploadsRemaining();
    m_quota->setVisible(remaining.has_value());
    m_quota->setText(remaining ? QStringLiteral("Uploads remaining: %1").arg(*remaining) : QString());
    const auto choices = m_model->versionChoices();
    m_versionRow->setVisible(!choices.isEmpty());
    // The picker holds "Current Editor State" plus one entry per choice. It is refilled only when
    // that count differs, with signals blocked so the refill notifies no listener.
    if (m_versions->count() != choices.size() + 1) {
        const QSignalBlocker block(m_versions);
        m_versions->clear();
        m_versions->addItem(QStringLiteral("Current Editor State"), QString());
        for (const auto& c : choices)
            m_versions->addItem(c.label, c.id.toString());
    }
    // An id that is not in the picker gives -1 from findData, which the max below turns into the
    // first entry.
    const int selected = m_model->selectedVersionId ? m_versions->findData(m_model->selectedVersionId->toString()) : 0;
    m_versions->setCurrentIndex(std::max(0, selected));
    m_successLabel->setVisible(m_model->successText().has_value());
    m_successLabel->setText(m_model->successText().value_or(QString()));
    m_errorLabel->setVisible(m_model->errorText().has_value());
    m_errorLabel->setText(m_model->errorText().value_or(QString()));
    m_upload->setEnabled(m_model->canUpload());
    // The text is cleared while uploading so the spinner shows in its place.
    m_upload->setText(m_model->isUploading() ? QString() : QStringLiteral("Upload"));
    m_spinner->setVisible(m_model->isUploading());
}

// isVisible is also false while the sheet itself is hidden, so the quota text reads empty then.
QString UploadToMarketplaceSheet::quotaText() const { return m_quota->isVisible() ? m_quota->text() : QString(); }
QString UploadToMarketplaceSheet::errorText() const { return m_model->errorText().value_or(QString()); }
QString UploadToMarketplaceSheet::successText() const { return m_model->successText().value_or(QString()); }
