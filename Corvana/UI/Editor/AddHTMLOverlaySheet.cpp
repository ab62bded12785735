/*
 * Shows a dialog for writing an HTML snippet for the editor model, with a panel for generating
 * one, and keeps the text editor and the model's snippet in step both ways. User edits go straight
 * to the model. Model changes, such as a streamed answer, are copied into the editor by
 * followModel, which replaces only the changed tail. m_shown holds the text the editor last
 * matched, and m_following mutes the editor's own change signal while model text is applied. Add
 * is enabled only for a snippet with a non-space character.
 */
#include "UI/Editor/AddHTMLOverlaySheet.h"

#include "UI/Components/ModernButtonStyle.h"
#include "UI/Editor/OllamaGenerationPanel.h"
#include "UI/Editor/WallpaperEditorViewModel.h"

#include <QFontDatabase>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// A group box whose title uses a medium-weight font.
QGroupBox* group(const QString& title, QWidget* parent)
{
    auto* box = new QGroupBox(title, parent);
    QFont font = box->font();
    font.setWeight(QFont::Medium);
    box->setFont(font);
    return box;
}
}

AddHTMLOverlaySheet::AddHTMLOverlaySheet(std::shared_ptr<WallpaperEditorViewModel> model, QWidget* parent)
    : QDialog(parent), m_model(std::move(model))
{
    setObjectName(QStringLiteral("AddHTMLOverlaySheet"));
    setWindowTitle(QStringLiteral("Add HTML Overlay"));
    setWindowModality(Qt::WindowModal);
    resize(640, 700);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto* content = new QWidget(scroll);
    scroll->setWidget(content);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(16);

    auto* title = new QLabel(QStringLiteral("Add HTML Overlay"), content);
    QFont headline = title->font();
    headline.setBold(true);
    headline.setPointSizeF(headline.pointSizeF() * 1.15);
    title->setFont(headline);
    column->addWidget(title);

    auto* manual = group(QStringLiteral("Manual HTML Input"), content);
    auto* manualColumn = new QVBoxLayout(manual);
    manualColumn->setContentsMargins(8, 8, 8, 8);
    manualColumn->setSpacing(8);
    auto* caption = new QLabel(QStringLiteral("Paste or edit your HTML snippet:"), manual);
    caption->setStyleSheet(QStringLiteral("color: palette(mid);"));
    manualColumn->addWidget(caption);
    m_editor = new QPlainTextEdit(manual);
    m_editor->setObjectName(QStringLiteral("snippetEditor"));
    m_editor->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_editor->setMinimumHeight(120);
    m_editor->setStyleSheet(QStringLiteral("QPlainTextEdit { border: 1px solid rgba(128,128,128,0.2); border-radius: 6px; }"));
    m_editor->setPlainText(m_model->newHTMLElementHTML());
    manualColumn->addWidget(m_editor);
    column->addWidget(manual);

    auto* divider = new QFrame(content);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: rgba(128,128,128,0.3);"));
    column->addWidget(divider);

    auto* generate = group(QStringLiteral("✦ Generate with Ollama"), content);
    auto* generateColumn = new QVBoxLayout(generate);
    m_generation = new OllamaGenerationPanel(m_model, generate);
    generateColumn->addWidget(m_generation);
    column->addWidget(generate);

    auto* buttons = new QHBoxLayout();
    m_cancel = new QPushButton(QStringLiteral("Cancel"), content);
    ModernButtonStyle::apply(m_cancel, ModernButtonStyle::Style::secondary);
    m_add = new QPushButton(QStringLiteral("Add to Canvas"), content);
    m_add->setDefault(true);
    m_add->setAutoDefault(true);
    buttons->addWidget(m_cancel);
    buttons->addStretch(1);
    buttons->addWidget(m_add);
    column->addLayout(buttons);
    column->addStretch(1);

    // m_shown starts equal to the editor's seeded text, so the first model change is diffed
    // against what is actually shown.
    m_shown = m_model->newHTMLElementHTML();
    connect(m_editor, &QPlainTextEdit::textChanged, this, [this] {
        if (m_following)
            return; // the editor is taking the model's text
        // m_shown is updated before the model is set, so the model's change signal reaches
        // followModel with nothing left to copy.
        m_shown = m_editor->toPlainText();
        m_model->setNewHTMLElementHTML(m_shown);
        updateAddEnabled();
    });
    // Generation writes the snippet through the model: the editor follows, replacing only what
    // changed (a streamed answer grows at its end), so a long answer is never laid out again whole.
    connect(m_model.get(), &WallpaperEditorViewModel::newHTMLElementHTMLChanged, this, [this] {
        followModel();
        updateAddEnabled();
    });
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        m_model->dismissAddHTMLSheet();
        // Closing with accept() keeps the rejected handler below from dismissing a second time.
        accept();
    });
    connect(m_add, &QPushButton::clicked, this, [this] {
        m_model->addSnippetToCanvas();
        accept();
    });
    // Closed by the window manager or Escape: the flag follows, the text stays.
    connect(this, &QDialog::rejected, this, [this] { m_model->dismissAddHTMLSheet(); });
    updateAddEnabled();
}

void AddHTMLOverlaySheet::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The available models are listed again each time the sheet is shown, after the base class has
    // shown it.
    m_generation->refreshModels();
}

void AddHTMLOverlaySheet::followModel()
{
    const QString& text = m_model->newHTMLElementHTML();
    // Each character is one position of the editor's document (a line break is one block
    // separator), so the first difference is where the editor's text changes.
    const auto [differs, unused] = std::mismatch(m_shown.cbegin(), m_shown.cend(), text.cbegin(), text.cend());
    // Example: shown "abX" and model "abcd" give from 2, so "X" is replaced by "cd". When one text
    // is a prefix of the other, from is the shorter length.
    const qsizetype from = differs - m_shown.cbegin();
    // Equal texts leave the editor untouched.
    if (from == m_shown.size() && from == text.size())
        return;
    // The guard keeps the editor's textChanged from writing this text back to the model.
    m_following = true;
    QTextCursor cursor(m_editor->document());
    cursor.setPosition(int(from));
    // Selecting from the first difference to the end and inserting the model's tail replaces the
    // old tail in one edit.
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.insertText(QStringView(text).sliced(from).toString());
    m_following = false;
    m_shown = text;
}

void AddHTMLOverlaySheet::updateAddEnabled()
{
    const QString& text = m_model->newHTMLElementHTML();
    // An empty or whitespace-only snippet leaves Add disabled.
    m_add->setEnabled(std::any_of(text.cbegin(), text.cend(), [](QChar c) { return !c.isSpace(); }));
}
