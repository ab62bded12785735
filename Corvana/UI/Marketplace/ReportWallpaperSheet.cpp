/*
 * Builds the report dialog and runs one submission at a time. submit marks the sheet busy, and
 * refresh swaps the button's text for a centred spinner. The service's callback then either
 * accepts the dialog or stores the error and re-enables the button. refresh derives every visible
 * state from m_isSubmitting and m_error, so it follows each change to them. The callback checks a
 * QPointer first, since the sheet may be gone before the server answers.
 */
#include "ReportWallpaperSheet.h"

#include "Services/MarketplaceService.h"
#include "UI/Components/ModernButtonStyle.h"
#include "UI/Components/SmallSpinner.h"
#include "UI/Components/Theme.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// The details editor with its faint rounded outline drawn over the edge.
class OutlinedTextEdit : public QPlainTextEdit {
public:
    using QPlainTextEdit::QPlainTextEdit;

protected:
    // Paints the text first, then a 1 px outline inset by half a pixel, so the antialiased stroke
    // stays on whole pixels inside the viewport.
    void paintEvent(QPaintEvent* e) override
    {
        QPlainTextEdit::paintEvent(e);
        QPainter p(viewport());
        p.setRenderHint(QPainter::Antialiasing);
        QColor outline = RizodiTheme::textSecondary();
        outline.setAlphaF(0.2);
        p.setPen(QPen(outline, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(viewport()->rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    }
};
}

// Built once on first use. Its order is the picker's order, and the first entry is selected by
// default.
const QStringList& ReportWallpaperSheet::reasons()
{
    static const QStringList list{QStringLiteral("Inappropriate Content"), QStringLiteral("Copyright Violation"),
                                  QStringLiteral("Spam/Misleading"), QStringLiteral("Malware/Security Risk"),
                                  QStringLiteral("Other")};
    return list;
}

// The service is held by reference, so whichever one is used must outlive the sheet.
ReportWallpaperSheet::ReportWallpaperSheet(const MarketplaceModels::Wallpaper& wallpaper, QWidget* parent)
    : ReportWallpaperSheet(wallpaper, MarketplaceService::shared(), parent)
{
}

ReportWallpaperSheet::ReportWallpaperSheet(const MarketplaceModels::Wallpaper& wallpaper, MarketplaceService& service,
                                           QWidget* parent)
    : QDialog(parent), m_wallpaper(wallpaper), m_service(service)
{
    setWindowTitle(QStringLiteral("Report Wallpaper"));
    setFixedWidth(460);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    // SetFixedSize makes the dialog follow its contents, so showing or hiding the error label
    // resizes it.
    column->setSizeConstraint(QLayout::SetFixedSize);

    auto* header = new QHBoxLayout;
    header->addWidget(AppTheme::label(QStringLiteral("Report Wallpaper"), AppTheme::font(13, QFont::DemiBold), Qt::white, this));
    header->addStretch(1);
    m_close = new QPushButton(QStringLiteral("Close"), this);
    m_close->setAutoDefault(false);
    header->addWidget(m_close);
    column->addLayout(header);

    auto* title = AppTheme::label(wallpaper.title, AppTheme::font(11), RizodiTheme::textSecondary(), this);
    title->setTextFormat(Qt::PlainText);
    column->addWidget(title);

    m_reason = new QComboBox(this);
    m_reason->addItems(reasons());
    m_reason->setAccessibleName(QStringLiteral("Reason"));
    column->addWidget(m_reason);

    m_details = new OutlinedTextEdit(this);
    m_details->setMinimumHeight(120);
    // The dialog's fixed width less the 16-pixel margins on both sides: 460 - 32 = 428.
    m_details->setFixedWidth(460 - 32);
    m_details->setFrameShape(QFrame::NoFrame);
    column->addWidget(m_details);

    m_errorLabel = AppTheme::label(QString(), AppTheme::font(10), QColor(0xFF, 0x45, 0x3A), this);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setTextFormat(Qt::PlainText);
    column->addWidget(m_errorLabel);

    auto* footer = new QHBoxLayout;
    footer->addStretch(1);
    m_submit = new QPushButton(QStringLiteral("Submit Report"), this);
    m_submit->setAutoDefault(false);
    ModernButtonStyle::apply(m_submit, ModernButtonStyle::Style::primary);
    m_submit->setFixedSize(m_submit->sizeHint()); // the spinner takes the text's place
    // A child of the button so it can sit inside it; mouse events pass through to the button.
    m_spinner = new SmallSpinner(m_submit, 0.6);
    m_spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    footer->addWidget(m_submit);
    column->addLayout(footer);

    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_submit, &QPushButton::clicked, this, &ReportWallpaperSheet::submit);
    // Sets the starting state: button enabled, spinner and error label hidden.
    refresh();
}

QString ReportWallpaperSheet::reason() const { return m_reason->currentText(); }
QString ReportWallpaperSheet::details() const { return m_details->toPlainText(); }

void ReportWallpaperSheet::submit()
{
    // A second click while a report is in flight is dropped, so at most one request runs per
    // sheet.
    if (m_isSubmitting)
        return;
    m_isSubmitting = true; // an earlier error stays on screen while this attempt runs
    refresh();
    // Sent trimmed, so details of only whitespace arrive empty; the reason is the picker's current
    // text.
    const QString details = m_details->toPlainText().trimmed();
    QPointer<ReportWallpaperSheet> self(this);
    m_service.reportWallpaper(m_wallpaper.id, reason(), details, [self](Result<void> result) {
        if (!self)
            return; // closed meanwhile: the outcome changes nothing visible
        if (result.ok()) {
            // On success the dialog is accepted; any earlier error is left in m_error.
            self->accept();
            self->m_isSubmitting = false;
            return;
        }
        // The new error replaces any earlier one, and refresh shows it and restores the button for
        // another attempt.
        self->m_error = result.error().description;
        self->m_isSubmitting = false;
        self->refresh();
    });
}

void ReportWallpaperSheet::refresh()
{
    m_submit->setEnabled(!m_isSubmitting);
    m_submit->setText(m_isSubmitting ? QString() : QStringLiteral("Submit Report"));
    m_spinner->setVisible(m_isSubmitting);
    if (m_isSubmitting)
        m_spinner->move((m_submit->width() - m_spinner->width()) / 2, (m_submit->height() - m_spinner->height()) / 2);
    m_errorLabel->setText(m_error.value_or(QString()));
    // Shown whenever m_error holds a value, even an empty string.
    m_errorLabel->setVisible(m_error.has_value());
}
