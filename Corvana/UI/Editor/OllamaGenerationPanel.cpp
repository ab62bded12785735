/*
 * Builds the panel that lists a local model server's models, gathers images for models that accept
 * them, and streams a generated HTML snippet into the view-model's newHTMLElementHTML. Each
 * control writes its change into the view-model's ollama state through updateOllama, and the
 * ollamaChanged signal drives sync(), which sets what is shown, enabled and visible.
 * refreshModels() and generate() start requests on the shared OllamaService; their callbacks hold
 * the view-model rather than the panel and write only that shared state. A canvas capture and
 * uploaded images replace each other, and the screenshot setting decides whether any image is
 * sent.
 */
#include "UI/Editor/OllamaGenerationPanel.h"

#include "Platform/Workspace.h"
#include "Services/OllamaService.h"
#include "UI/Components/ModernButtonStyle.h"
#include "UI/Editor/WallpaperEditorViewModel.h"
#include "Utilities/SettingsStore.h"

#include <QBuffer>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// Secondary text takes the palette's mid colour, so it follows the active theme.
const char* secondaryText = "color: palette(mid);";

QLabel* caption(const QString& text, QWidget* parent, const char* style = secondaryText)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText); // server errors and model details are shown as written
    label->setText(text);
    label->setStyleSheet(QString::fromLatin1(style));
    return label;
}

std::optional<QByteArray> png(const QImage& image)
{
    // A null image, a failed encode or an empty result gives nullopt, which callers treat as no
    // image.
    if (image.isNull())
        return std::nullopt;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG") || bytes.isEmpty())
        return std::nullopt;
    return bytes;
}

QPixmap thumbnail(const QImage& image, int height)
{
    // The aspect ratio is kept: a 1920 x 1080 picture scaled to height 60 comes out roughly 107
    // pixels wide.
    return QPixmap::fromImage(image.scaledToHeight(height, Qt::SmoothTransformation));
}

const OllamaService::LocalModel* chosenModel(const WallpaperEditorViewModel::OllamaState& s)
{
    // Returns a pointer into the state's list for the selected name, or nullptr when that name is
    // not listed; the pointer lasts only until the list is replaced.
    for (const auto& m : s.availableModels)
        if (m.name == s.model)
            return &m;
    return nullptr;
}

}

OllamaGenerationPanel::OllamaGenerationPanel(std::shared_ptr<WallpaperEditorViewModel> model, QWidget* parent)
    : QWidget(parent), m_model(std::move(model))
{
    setObjectName(QStringLiteral("OllamaGenerationPanel"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(12);

    // While the list loads.
    m_loading = new QWidget(this);
    {
        auto* row = new QHBoxLayout(m_loading);
        row->setContentsMargins(0, 0, 0, 0);
        auto* busy = new QProgressBar(m_loading);
        // A 0 to 0 range makes the bar show an indeterminate busy animation.
        busy->setRange(0, 0);
        busy->setFixedSize(60, 8);
        busy->setTextVisible(false);
        row->addWidget(busy);
        row->addWidget(caption(QStringLiteral("Loading models..."), m_loading));
        row->addStretch(1);
    }
    column->addWidget(m_loading);

    // The picker, the vision badge and the chosen model's details.
    m_models = new QWidget(this);
    {
        auto* models = new QVBoxLayout(m_models);
        models->setContentsMargins(0, 0, 0, 0);
        models->setSpacing(8);
        auto* row = new QHBoxLayout();
        row->addWidget(caption(QStringLiteral("Model:"), m_models));
        m_picker = new QComboBox(m_models);
        m_picker->setObjectName(QStringLiteral("ollamaModelPicker"));
        row->addWidget(m_picker, 1);
        m_visionBadge = new QLabel(QStringLiteral("◉ Vision"), m_models);
        m_visionBadge->setObjectName(QStringLiteral("visionBadge"));
        m_visionBadge->setStyleSheet(QStringLiteral(
            "color: rgb(10,132,255); background: rgba(10,132,255,0.1); border-radius: 4px; padding: 2px 6px;"));
        row->addWidget(m_visionBadge);
        models->addLayout(row);
        m_details = caption(QString(), m_models);
        m_details->setObjectName(QStringLiteral("modelDetails"));
        models->addWidget(m_details);
    }
    column->addWidget(m_models);

    // No models: the download page and a retry.
    m_noModels = new QWidget(this);
    {
        auto* none = new QVBoxLayout(m_noModels);
        none->setContentsMargins(0, 0, 0, 0);
        none->setSpacing(8);
        none->addWidget(caption(QStringLiteral("No Ollama models found"), m_noModels));
        auto* row = new QHBoxLayout();
        row->setSpacing(8);
        auto* download = new QPushButton(QStringLiteral("Open Ollama Download Page"), m_noModels);
        ModernButtonStyle::apply(download, ModernButtonStyle::Style::secondary);
        connect(download, &QPushButton::clicked, this, [] { QDesktopServices::openUrl(downloadPage()); });
        auto* retry = new QPushButton(QStringLiteral("Retry"), m_noModels);
        ModernButtonStyle::apply(retry, ModernButtonStyle::Style::secondary);
        // Retry asks the server for its models again.
        connect(retry, &QPushButton::clicked, this, &OllamaGenerationPanel::refreshModels);
        row->addWidget(download);
        row->addWidget(retry);
        row->addStretch(1);
        none->addLayout(row);
    }
    column->addWidget(m_noModels);

    // The images a vision model may be sent.
    m_vision = new QWidget(this);
    m_vision->setObjectName(QStringLiteral("visionInput"));
    m_vision->setAttribute(Qt::WA_StyledBackground);
    m_vision->setStyleSheet(QStringLiteral("#visionInput { background: rgba(10,132,255,0.05); border-radius: 6px; }"));
    {
        auto* vision = new QVBoxLayout(m_vision);
        vision->setContentsMargins(8, 8, 8, 8);
        vision->setSpacing(8);
        vision->addWidget(caption(QStringLiteral("Vision Input"), m_vision));
        auto* row = new QHBoxLayout();
        row->setSpacing(8);
        auto* capture = new QPushButton(QStringLiteral("Capture Canvas"), m_vision);
        capture->setToolTip(QStringLiteral("Capture the current wallpaper preview with HTML overlays"));
        ModernButtonStyle::apply(capture, ModernButtonStyle::Style::secondary);
        connect(capture, &QPushButton::clicked, this, [this] {
            // A capture replaces any uploaded images, so after this button the screenshot is the
            // only chosen image.
            const QImage shot = captureCanvas(*m_model);
            m_model->updateOllama([&](WallpaperEditorViewModel::OllamaState& s) {
                s.screenshotImage = shot;
                s.uploadedImages.clear();
            });
        });
        auto* upload = new QPushButton(QStringLiteral("Upload Images"), m_vision);
        ModernButtonStyle::apply(upload, ModernButtonStyle::Style::secondary);
        connect(upload, &QPushButton::clicked, this, &OllamaGenerationPanel::uploadImages);
        m_clearImages = new QPushButton(QStringLiteral("✕"), m_vision);
        m_clearImages->setObjectName(QStringLiteral("clearImages"));
        m_clearImages->setFlat(true);
        connect(m_clearImages, &QPushButton::clicked, this, [this] {
            // Clearing drops both image sources at once; sync() shows the button only while one of
            // them is set.
            m_model->updateOllama([](WallpaperEditorViewModel::OllamaState& s) {
                s.screenshotImage.reset();
                s.uploadedImages.clear();
            });
        });
        row->addWidget(capture);
        row->addWidget(upload);
        row->addWidget(m_clearImages);
        row->addStretch(1);
        vision->addLayout(row);
        // The setting that withholds images is said here, where the images are chosen.
        m_imagesWithheld = caption(QStringLiteral("Images are not sent: \"Send screenshot to multimodal models\" is off in "
                                                  "Settings."),
                                   m_vision, "color: rgb(255,159,10);");
        m_imagesWithheld->setObjectName(QStringLiteral("imagesWithheld"));
        m_imagesWithheld->setWordWrap(true);
        vision->addWidget(m_imagesWithheld);
        m_captureRow = new QWidget(m_vision);
        auto* captureLayout = new QHBoxLayout(m_captureRow);
        captureLayout->setContentsMargins(0, 0, 0, 0);
        captureLayout->setSpacing(8);
        m_captureThumb = new QLabel(m_captureRow);
        captureLayout->addWidget(m_captureThumb);
        captureLayout->addWidget(caption(QStringLiteral("Screenshot"), m_captureRow));
        captureLayout->addStretch(1);
        vision->addWidget(m_captureRow);
        // The uploads strip is a 64-pixel-high scroll area with both scroll bars off, so 60-pixel
        // thumbnails fit and no scroll bar appears.
        auto* scroll = new QScrollArea(m_vision);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setFixedHeight(64);
        scroll->setWidgetResizable(true);
        m_uploadsRow = scroll;
        auto* strip = new QWidget(scroll);
        m_uploadsLayout = new QHBoxLayout(strip);
        m_uploadsLayout->setContentsMargins(0, 0, 0, 0);
        m_uploadsLayout->setSpacing(8);
        scroll->setWidget(strip);
        vision->addWidget(m_uploadsRow);
    }
    column->addWidget(m_vision);

    auto* promptColumn = new QVBoxLayout();
    promptColumn->setSpacing(4);
    promptColumn->addWidget(caption(QStringLiteral("Describe what you want:"), this));
    m_prompt = new QLineEdit(this);
    m_prompt->setObjectName(QStringLiteral("ollamaPrompt"));
    m_prompt->setPlaceholderText(QStringLiteral("e.g. A pulsing neon circle with soft glow in the top right"));
    promptColumn->addWidget(m_prompt);
    column->addLayout(promptColumn);

    m_generate = new QPushButton(this);
    m_generate->setObjectName(QStringLiteral("generateHTML"));
    ModernButtonStyle::apply(m_generate, ModernButtonStyle::Style::primary);
    column->addWidget(m_generate);
    connect(m_generate, &QPushButton::clicked, this, &OllamaGenerationPanel::generate);

    m_error = caption(QString(), this, "color: rgb(255,69,58);");
    m_error->setObjectName(QStringLiteral("ollamaError"));
    m_error->setWordWrap(true);
    column->addWidget(m_error);
    // The notice gives the limit in KB: 512 * 1024 / 1024 gives 512.
    m_cutNotice = caption(QStringLiteral("The answer is longer than %1 KB: only its first %1 KB are kept.").arg(maximumSnippetLength / 1024),
                          this, "color: rgb(255,159,10);");
    m_cutNotice->setObjectName(QStringLiteral("ollamaCutNotice"));
    m_cutNotice->setWordWrap(true);
    column->addWidget(m_cutNotice);
    m_modelsError = caption(QString(), this, "color: rgb(255,69,58);");
    m_modelsError->setObjectName(QStringLiteral("ollamaModelsError"));
    m_modelsError->setWordWrap(true);
    column->addWidget(m_modelsError);
    column->addStretch(1);

    // textEdited fires only for user edits, not for setText in sync(), so writing the state back
    // here does not loop.
    connect(m_prompt, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_model->updateOllama([&](WallpaperEditorViewModel::OllamaState& s) { s.prompt = text; });
    });
    // The item data holds the plain model name, while the shown text may carry a vision marker, so
    // the data is what gets stored.
    connect(m_picker, &QComboBox::activated, this, [this](int index) {
        const QString name = m_picker->itemData(index).toString();
        m_model->updateOllama([&](WallpaperEditorViewModel::OllamaState& s) { s.model = name; });
    });
    connect(m_model.get(), &WallpaperEditorViewModel::ollamaChanged, this, &OllamaGenerationPanel::sync);
    // Applies the current state once, before any change signal has fired.
    sync();
}

QUrl OllamaGenerationPanel::downloadPage() { return QUrl(QStringLiteral("https://ollama.com/download/linux")); }

void OllamaGenerationPanel::sync()
{
    const auto& s = m_model->ollama();
    // While loading only the spinner shows; after loading either the picker or the no-models
    // message shows, depending on whether the list is empty.
    const bool haveModels = !s.availableModels.isEmpty();
    m_loading->setVisible(s.isLoadingModels);
    m_models->setVisible(!s.isLoadingModels && haveModels);
    m_noModels->setVisible(!s.isLoadingModels && !haveModels);

    // The picker's entries, rebuilt only when the list changes.
    QStringList names;
    for (const auto& m : s.availableModels)
        names.append(m.name);
    QStringList shown;
    for (int i = 0; i < m_picker->count(); ++i)
        shown.append(m_picker->itemData(i).toString());
    // Comparing names keeps the combo box from being cleared and refilled on state changes that
    // leave the list alone.
    if (names != shown) {
        m_picker->clear();
        for (const auto& m : s.availableModels)
            m_picker->addItem(OllamaService::modelSupportsVision(m.name) ? m.name + QStringLiteral("  ◉") : m.name, m.name);
    }
    // indexOf gives -1 for a name not in the list, which leaves the picker with no current entry.
    m_picker->setCurrentIndex(int(names.indexOf(s.model)));
    const bool vision = OllamaService::modelSupportsVision(s.model);
    m_visionBadge->setVisible(vision);
    QStringList details;
    // Only the present detail parts are joined, with four spaces between them; a model without
    // details hides the line.
    if (const auto* chosen = chosenModel(s); chosen && chosen->details) {
        for (const auto& part : {chosen->details->family, chosen->details->parameterSize, chosen->details->quantizationLevel})
            if (part)
                details.append(*part);
    }
    m_details->setText(details.join(QStringLiteral("    ")));
    m_details->setVisible(!details.isEmpty());

    // Images are offered only for a vision-capable model, and only while the picker itself is
    // shown.
    m_vision->setVisible(vision && haveModels && !s.isLoadingModels);
    const bool hasImages = s.screenshotImage || !s.uploadedImages.isEmpty();
    m_clearImages->setVisible(hasImages);
    // The warning follows a stored setting, not the ollama state, so it is reread on every sync,
    // including the one in showEvent.
    m_imagesWithheld->setVisible(!SettingsStore::ollamaSendScreenshot());
    m_captureRow->setVisible(s.screenshotImage.has_value());
    if (s.screenshotImage) {
        const QPixmap picture = thumbnail(*s.screenshotImage, 60);
        m_captureThumb->setPixmap(picture);
        m_captureThumb->setFixedSize(picture.size());
    }
    // A screenshot takes precedence: upload thumbnails are shown only when there is none.
    m_uploadsRow->setVisible(!s.screenshotImage && !s.uploadedImages.isEmpty());
    // The strip is rebuilt each time: every old layout item and its label is deleted before new
    // thumbnails are added.
    while (QLayoutItem* item = m_uploadsLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (!s.screenshotImage)
        for (const QImage& image : s.uploadedImages) {
            auto* label = new QLabel(m_uploadsLayout->parentWidget());
            const QPixmap picture = thumbnail(image, 60);
            label->setPixmap(picture);
            label->setFixedSize(picture.size());
            m_uploadsLayout->addWidget(label);
        }

    // The text is set only when it differs, so typing, which has already updated the state, does
    // not reset the cursor.
    if (m_prompt->text() != s.prompt)
        m_prompt->setText(s.prompt);
    m_prompt->setEnabled(!s.isGenerating);
    m_generate->setText(s.isGenerating ? QStringLiteral("Generating...") : QStringLiteral("✦ Generate HTML"));
    // These conditions match the guard at the start of generate().
    m_generate->setEnabled(!s.isGenerating && !s.prompt.trimmed().isEmpty() && haveModels);
    m_error->setText(s.error.value_or(QString()));
    m_error->setVisible(s.error.has_value());
    m_cutNotice->setVisible(s.answerCut);
    m_modelsError->setText(s.modelsError.value_or(QString()));
    m_modelsError->setVisible(s.modelsError.has_value());
}

void OllamaGenerationPanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    sync(); // the settings may have changed since
}

void OllamaGenerationPanel::refreshModels()
{
    // Marks the list as loading and clears an old listing error before the request goes out.
    m_model->updateOllama([](WallpaperEditorViewModel::OllamaState& s) {
        s.isLoadingModels = true;
        s.modelsError.reset();
    });
    OllamaService& service = OllamaService::shared();
    // The server address is reread from settings before each request.
    service.updateBaseURLFromSettings();
    // The answer goes to the shared state only; a closed panel is not touched.
    std::shared_ptr<WallpaperEditorViewModel> model = m_model;
    service.listLocalModels([model](Result<QList<OllamaService::LocalModel>> result) {
        model->updateOllama([&](WallpaperEditorViewModel::OllamaState& s) {
            if (result.ok()) {
                // On success the list is replaced, and a selected name not in it falls back to the
                // first model: with models [a, b] and selection c, the selection becomes a. An
                // empty list keeps the old name, and sync() shows the no-models message.
                s.availableModels = result.value();
                const bool known = std::any_of(s.availableModels.begin(), s.availableModels.end(),
                                               [&](const auto& m) { return m.name == s.model; });
                if (!s.availableModels.isEmpty() && !known)
                    s.model = s.availableModels.first().name;
            } else {
                // On failure the list is emptied, so the no-models controls show alongside the
                // error text.
                s.availableModels.clear();
                s.modelsError = result.error().description;
            }
            // Loading ends whichever branch ran.
            s.isLoadingModels = false;
        });
    });
}

void OllamaGenerationPanel::generate()
{
    const auto& state = m_model->ollama();
    // Repeats the conditions sync() uses to enable the button, so a call while generating, with a
    // blank prompt or with no models does nothing.
    if (state.isGenerating || state.prompt.trimmed().isEmpty() || state.availableModels.isEmpty())
        return;
    // Clears the previous error and cut notice and marks the generation running, then empties the
    // sheet's HTML before the first piece arrives.
    m_model->updateOllama([](WallpaperEditorViewModel::OllamaState& s) {
        s.error.reset();
        s.answerCut = false;
        s.isGenerating = true;
    });
    m_model->setNewHTMLElementHTML(QString());
    OllamaService& service = OllamaService::shared();
    service.updateBaseURLFromSettings();

    const auto& s = m_model->ollama();
    // Images go only to a model that takes them, and only while the setting allows sending them.
    std::optional<QList<QByteArray>> images;
    if (OllamaService::modelSupportsVision(s.model) && SettingsStore::ollamaSendScreenshot()) {
        // A screenshot that encodes is sent alone; otherwise the uploads are sent, each encoded to
        // PNG with failures skipped. images stays nullopt when neither applies or the model or
        // setting rules them out.
        if (const std::optional<QByteArray> shot = s.screenshotImage ? png(*s.screenshotImage) : std::nullopt) {
            images = QList<QByteArray>{*shot};
        } else if (!s.uploadedImages.isEmpty()) {
            images = QList<QByteArray>();
            for (const QImage& image : s.uploadedImages)
                if (const std::optional<QByteArray> data = png(image))
                    images->append(*data);
        }
    }
    // The callbacks capture this view-model pointer, keeping the view-model alive until the stream
    // ends, and do not capture the panel.
    std::shared_ptr<WallpaperEditorViewModel> model = m_model;
    // Every piece hands over the whole text so far; the sheet's editor takes only what changed.
    const auto show = [model](const QString& text) {
        // Text within the limit is passed on as is; longer text is cut to maximumSnippetLength
        // UTF-16 units, so an answer of 600000 units keeps its first 524288.
        if (text.size() <= maximumSnippetLength)
            return model->setNewHTMLElementHTML(text);
        model->setNewHTMLElementHTML(text.left(maximumSnippetLength));
        // The flag is checked first, so later oversized pieces do not write the state again.
        if (!model->ollama().answerCut)
            model->updateOllama([](WallpaperEditorViewModel::OllamaState& st) { st.answerCut = true; });
    };
    service.generateHTMLSnippetStreaming(
        s.prompt, s.model, 0.2, images, show,
        [model, show](const QString& complete) {
            // The complete text goes through the same limit before the generation is marked
            // finished.
            show(complete);
            model->updateOllama([](WallpaperEditorViewModel::OllamaState& st) { st.isGenerating = false; });
        },
        [model](const Error& error) {
            // A failure keeps whatever text was shown so far and records the error for sync() to
            // display.
            model->updateOllama([&](WallpaperEditorViewModel::OllamaState& st) {
                st.error = error.description;
                st.isGenerating = false;
            });
        });
}

void OllamaGenerationPanel::uploadImages()
{
    // The dialog opens in the remembered pictures folder, and the filter lists only these
    // extensions.
    const QStringList files = QFileDialog::getOpenFileNames(nullptr, QStringLiteral("Upload Images"),
                                                            Workspace::openPanelFolder(Workspace::PanelFiles::Pictures),
                                                            QStringLiteral("Images (*.png *.jpg *.jpeg *.heic *.webp)"));
    // Cancelling leaves the current images untouched.
    if (files.isEmpty())
        return;
    Workspace::rememberOpenPanelChoice(files.first());
    QList<QImage> decoded;
    for (const QString& file : files) {
        QImageReader reader(file);
        // Auto-transform applies the file's orientation metadata, so rotated photos come out
        // upright.
        reader.setAutoTransform(true);
        const QImage image = reader.read();
        // Files that fail to decode are dropped.
        if (!image.isNull())
            decoded.append(image);
    }
    m_model->updateOllama([&](WallpaperEditorViewModel::OllamaState& s) {
        // The new selection replaces earlier uploads rather than adding to them; the screenshot is
        // dropped only when at least one file decoded.
        s.uploadedImages = decoded;
        if (!decoded.isEmpty())
            s.screenshotImage.reset();
    });
}

QImage OllamaGenerationPanel::captureCanvas(const WallpaperEditorViewModel& model)
{
    // The canvas is a fixed 1920 x 1080 RGB32 frame filled black, so with no readable media the
    // capture is plain black.
    QImage canvas(1920, 1080, QImage::Format_RGB32);
    canvas.fill(Qt::black);
    QImage picture;
    // The first visual layer is used; one that is neither an image nor a video leaves the picture
    // null. The wallpaper's own media is used only when the project has no visual layer.
    if (const EditorLayer* layer = model.firstVisualLayer()) {
        if (const auto* image = layer->as<EditorLayer::Image>()) {
            QImageReader reader(image->url.toLocalFile());
            reader.setAutoTransform(true);
            picture = reader.read();
        } else if (const auto* video = layer->as<EditorLayer::Video>()) {
            picture = WallpaperEditorViewModel::captureVideoFrame(video->url).value_or(QImage());
        }
    } else if (const std::optional<QUrl> fallback = model.fallbackMediaURL()) {
        if (model.fallbackMediaIsVideo()) {
            picture = WallpaperEditorViewModel::captureVideoFrame(*fallback).value_or(QImage());
        } else {
            QImageReader reader(fallback->toLocalFile());
            reader.setAutoTransform(true);
            picture = reader.read();
        }
    }
    // The picture is stretched over the whole canvas without keeping its aspect ratio; a null
    // picture leaves the black fill.
    if (!picture.isNull()) {
        QPainter p(&canvas);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRect(0, 0, 1920, 1080), picture);
    }
    return canvas;
}
