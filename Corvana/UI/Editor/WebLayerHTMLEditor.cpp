/*
 * Builds a titled plain-text panel for one web layer's HTML and keeps it in step with the
 * view-model in both directions. Showing the widget copies the layer's html into the text box, and
 * every text change writes the box back through editLayer. The m_filling flag is raised around the
 * programmatic fill so that the fill's own textChanged is not written straight back into the
 * model.
 */
#include "UI/Editor/WebLayerHTMLEditor.h"

#include "UI/Editor/WallpaperEditorViewModel.h"

#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

WebLayerHTMLEditor::WebLayerHTMLEditor(std::shared_ptr<WallpaperEditorViewModel> model, QUuid layerId, QWidget* parent)
    : QWidget(parent), m_model(std::move(model)), m_layerId(layerId)
{
    setObjectName(QStringLiteral("WebLayerHTMLEditor"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    auto* title = new QLabel(QStringLiteral("HTML/CSS/JS Editor"), this);
    QFont headline = title->font();
    headline.setBold(true);
    headline.setPointSizeF(headline.pointSizeF() * 1.1);
    title->setFont(headline);
    title->setStyleSheet(QStringLiteral("color: white;"));
    layout->addWidget(title);

    auto* caption = new QLabel(QStringLiteral("Edit the HTML, CSS, and JavaScript for this web layer:"), this);
    QFont small = caption->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    caption->setFont(small);
    caption->setWordWrap(true);
    caption->setStyleSheet(QStringLiteral("color: rgba(255,255,255,0.6);"));
    layout->addWidget(caption);

    m_text = new QPlainTextEdit(this);
    m_text->setObjectName(QStringLiteral("htmlText"));
    // A fixed-width system font keeps code columns aligned, and NoWrap below keeps long lines on
    // one row.
    m_text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_text->setMinimumHeight(300);
    m_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_text->setStyleSheet(QStringLiteral("QPlainTextEdit { color: white; background: rgba(0,0,0,0.3);"
                                         " border: 1px solid rgba(255,255,255,0.2); border-radius: 6px; }"));
    layout->addWidget(m_text);
    // Every keystroke ends in write(), so each edit is one editLayer call with the whole text.
    connect(m_text, &QPlainTextEdit::textChanged, this, &WebLayerHTMLEditor::write);
}

void WebLayerHTMLEditor::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The layer is re-read on every show, after the base class has handled the event.
    fillFromLayer();
}

void WebLayerHTMLEditor::fillFromLayer()
{
    // A negative index means the id is not in the project; the box then keeps whatever text it
    // had.
    const qsizetype index = m_model->layerIndex(m_layerId);
    if (index < 0)
        return;
    const auto* web = m_model->project().layers[index].as<EditorLayer::Web>();
    // Skipping equal text avoids setPlainText, which would clear the box's undo history and move
    // the cursor for no change.
    if (!web || web->html == m_text->toPlainText())
        return;
    // setPlainText emits textChanged, and write() returns early while this flag is true.
    m_filling = true;
    m_text->setPlainText(web->html);
    m_filling = false;
}

void WebLayerHTMLEditor::write()
{
    if (m_filling)
        return;
    // If the layer with this id is not a web layer, the callback leaves it untouched.
    const QString html = m_text->toPlainText();
    // Only a web layer is written: its id, transform and properties stay, the text is replaced.
    m_model->editLayer(m_layerId, [&](EditorLayer& layer) {
        if (auto* web = layer.as<EditorLayer::Web>())
            web->html = html;
    });
}
