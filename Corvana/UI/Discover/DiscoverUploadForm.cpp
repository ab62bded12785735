/*
 * Holds the upload sheet's form and carries one upload to the marketplace. performUpload picks the
 * first of the wallpaper's local copy, image and source that is an existing local file, and checks
 * its size against the service's limit. A worker thread then links or copies the file into a fresh
 * temporary folder and renders a PNG preview beside it. Back on the form's thread the request is
 * sent, and the folder is removed when the service answers. uploadChanged() announces each state
 * change; a success arms a single-shot timer that empties the form and emits closeRequested().
 */
#include "UI/Discover/DiscoverUploadForm.h"

#include "Services/LibraryFiles.h"
#include "Services/MarketplaceService.h"
#include "Services/MarketplaceUpload.h"
#include "Services/PreviewHelper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <unistd.h>

DiscoverUploadForm::DiscoverUploadForm(QObject* parent) : QObject(parent) {}

void DiscoverUploadForm::chooseUploadWallpaper(Wallpaper* wallpaper)
{
    m_selectedUploadWallpaper = wallpaper;
    // Only empty fields are filled, so text the person typed survives choosing another wallpaper.
    if (wallpaper && m_uploadTitle.isEmpty())
        m_uploadTitle = wallpaper->title();
    if (wallpaper && m_uploadTags.isEmpty())
        m_uploadTags = wallpaper->tags().join(QStringLiteral(", "));
    Q_EMIT uploadChanged();
}

void DiscoverUploadForm::clearUploadWallpaper()
{
    // The title, description and tags stay as typed.
    m_selectedUploadWallpaper = nullptr;
    Q_EMIT uploadChanged();
}

void DiscoverUploadForm::setUploadTitle(const QString& text)
{
    m_uploadTitle = text;
    Q_EMIT uploadChanged();
}

void DiscoverUploadForm::setUploadDescription(const QString& text)
{
    m_uploadDescription = text;
    Q_EMIT uploadChanged();
}

void DiscoverUploadForm::setUploadTags(const QString& text)
{
    m_uploadTags = text;
    Q_EMIT uploadChanged();
}

QString DiscoverUploadForm::mimeType(const QString& extension)
{
    // Example: "JPG" becomes "jpg" and maps to image/jpeg; an extension not listed here, or an
    // empty one, gives application/octet-stream.
    const QString ext = extension.toLower();
    if (ext == QLatin1String("mp4") || ext == QLatin1String("m4v"))
        return QStringLiteral("video/mp4");
    if (ext == QLatin1String("mov"))
        return QStringLiteral("video/quicktime");
    if (ext == QLatin1String("webm"))
        return QStringLiteral("video/webm");
    if (ext == QLatin1String("png"))
        return QStringLiteral("image/png");
    if (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg"))
        return QStringLiteral("image/jpeg");
    if (ext == QLatin1String("heic"))
        return QStringLiteral("image/heic");
    if (ext == QLatin1String("gif"))
        return QStringLiteral("image/gif");
    return QStringLiteral("application/octet-stream");
}

QStringList DiscoverUploadForm::splitTags(const QString& text) { return MarketplaceUpload::splitTags(text); }

namespace {
// What a worker prepared for one upload attempt.
struct UploadFiles {
    // Shared so that the upload callback can keep the temporary folder alive until the service
    // answers, after this struct is gone.
    std::shared_ptr<QTemporaryDir> folder;
    QString asset;
    std::optional<QString> preview;
    std::optional<QString> error;
};

UploadFiles prepareUpload(const QString& source)
{
    UploadFiles files;
    // QTemporaryDir replaces the trailing X characters to make a new, unique folder name.
    files.folder = std::make_shared<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/corvana-upload-XXXXXX"));
    if (!files.folder->isValid()) {
        files.error = files.folder->errorString();
        return files;
    }
    // The asset keeps the source's file name, so its extension still matches the MIME type chosen
    // from the source.
    files.asset = files.folder->filePath(QFileInfo(source).fileName());
    // A hard link where the file system allows one (the original is never written to), a copy
    // otherwise.
    if (::link(QFile::encodeName(source).constData(), QFile::encodeName(files.asset).constData()) != 0) {
        QFile original(source);
        if (!original.copy(files.asset)) {
            files.error = original.errorString();
            return files;
        }
    }
    // Fresh UUID text in the name keeps the preview apart from the asset in the same folder.
    const QString preview = files.folder->filePath(QStringLiteral("preview_%1.png").arg(LibraryFiles::newUuidText()));
    const QUrl asset = QUrl::fromLocalFile(files.asset);
    if (LibraryFiles::isVideoExtension(QFileInfo(source).suffix()))
        PreviewHelper::writeVideoSnapshot(asset, QUrl::fromLocalFile(preview));
    else
        PreviewHelper::writeImagePreview(asset, QUrl::fromLocalFile(preview));
    // Success of the preview writers is judged by whether the file exists; without one the upload
    // goes ahead with no preview rather than failing.
    if (QFileInfo::exists(preview))
        files.preview = preview;
    return files;
}
}

void DiscoverUploadForm::performUpload(std::function<void()> done)
{
    Wallpaper* wallpaper = m_selectedUploadWallpaper;
    if (!wallpaper) {
        m_uploadError = QStringLiteral("Please select a wallpaper from your library");
        Q_EMIT uploadChanged();
        if (done)
            done();
        return;
    }
    // The first of the local copy, the image and the source that exists as a local file.
    std::optional<QString> source;
    // The first non-empty candidate path, kept only for the error message when no candidate is an
    // existing local file.
    QString missing;
    for (const std::optional<QUrl>& candidate :
         {wallpaper->localFileURL(), std::optional<QUrl>(wallpaper->imageURL()), wallpaper->sourceURL()}) {
        if (!candidate || candidate->isEmpty())
            continue;
        const QString path = candidate->isLocalFile() ? candidate->toLocalFile() : candidate->toString();
        if (missing.isEmpty())
            missing = path;
        // A remote URL never becomes the source; only a local path naming a regular file does.
        if (candidate->isLocalFile() && QFileInfo(path).isFile()) {
            source = path;
            break;
        }
    }
    m_isUploading = true;
    m_uploadError.reset();
    Q_EMIT uploadChanged();
    QPointer<DiscoverUploadForm> self(this);
    // Records the message and ends the uploading state if the form still exists; `done` runs even
    // when the form is gone.
    auto fail = [self, done](const QString& message) {
        if (self) {
            self->m_uploadError = message;
            self->m_isUploading = false;
            Q_EMIT self->uploadChanged();
        }
        if (done)
            done();
    };
    if (!source) {
        // The path is opened only to get the file system's reason as the error text.
        QFile file(missing);
        (void)file.open(QIODevice::ReadOnly);
        return fail(file.errorString());
    }
    if (QFileInfo(*source).size() > MarketplaceService::uploadSizeLimit) {
        // The client refuses it anyway: no copy of a file that large is made first.
        return fail(MarketplaceService::HTTPError::makeBadStatusDetail(413, QStringLiteral("File too large (max 110 MB)")).description);
    }
    MarketplaceService::UploadRequest request;
    // An empty title field falls back to the wallpaper's own title.
    request.title = m_uploadTitle.isEmpty() ? wallpaper->title() : m_uploadTitle;
    request.description = m_uploadDescription;
    request.tags = splitTags(m_uploadTags);
    request.threeJSConfigJSON = QStringLiteral("{}");
    request.assetMimeType = mimeType(QFileInfo(*source).suffix());
    // Linking or copying and preview rendering run on a thread-pool thread; the path is captured
    // by value.
    auto prepared = QtConcurrent::run([path = *source] { return prepareUpload(path); });
    // With `this` as context, the continuation runs on the form's thread; mutable so that the
    // captured request can be filled in.
    prepared.then(this, [self, request, fail, done](UploadFiles files) mutable {
        if (files.error)
            return fail(*files.error); // the folder goes with `files`
        request.assetFile = QUrl::fromLocalFile(files.asset);
        if (files.preview)
            request.previewImage = QUrl::fromLocalFile(*files.preview);
        // The folder is captured here, so the linked or copied asset and the preview stay on disk
        // until the service has answered.
        MarketplaceService::shared().uploadWallpaper(request, [self, folder = files.folder, fail, done](Result<void> result) {
            folder->remove(); // the attempt's folder goes, whatever the outcome
            if (!result.ok())
                return fail(result.error().description);
            if (self) {
                self->m_uploadSuccess = true;
                self->m_uploadError.reset();
                self->m_isUploading = false;
                // The timer is made once and restarted on each success: two quick successes reset
                // the form once, two seconds after the later one.
                if (!self->m_uploadReset) {
                    self->m_uploadReset = new QTimer(self);
                    self->m_uploadReset->setSingleShot(true);
                    self->m_uploadReset->setInterval(2000);
                    // A raw pointer is enough here: the timer is the form's child, so it cannot
                    // fire after the form is destroyed.
                    connect(self->m_uploadReset, &QTimer::timeout, self, [form = self.data()] {
                        form->m_selectedUploadWallpaper = nullptr;
                        form->m_uploadTitle.clear();
                        form->m_uploadDescription.clear();
                        form->m_uploadTags.clear();
                        form->m_uploadSuccess = false;
                        Q_EMIT form->uploadChanged();
                        Q_EMIT form->closeRequested();
                    });
                }
                self->m_uploadReset->start();
                Q_EMIT self->uploadChanged();
            }
            if (done)
                done();
        });
    });
}
