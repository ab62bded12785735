/*
 * Builds the Integrations tab from three groups, in this order: a marketplace account, the Aerial
 * screen saver, and a local Ollama server. Each group function creates its widgets, seeds them
 * from the PreferencesViewModel, and sends edits and clicks to the model. Each group then re-reads
 * the model in a refresh closure tied to its own change signal (marketChanged, aerialChanged or
 * ollamaChanged), with content as the context object. Aerial install and sync report their results
 * in a modal alert. Download and settings report through ActionReason in a note under the buttons.
 */
#include "PreferencesView.h"

#include "UI/AerialWalkthroughView.h"
#include "UI/Components/ActionReason.h"
#include "UI/Components/AppleSettingsButtonStyle.h"
#include "UI/Components/AppleSettingsGroup.h"
#include "UI/Components/AppleSettingsRow.h"
#include "UI/Components/AppleSettingsToggleRow.h"
#include "UI/Components/FlowLayout.h"
#include "UI/Components/SmallSpinner.h"
#include "UI/Components/SymbolIcon.h"
#include "UI/Components/Theme.h"
#include "Utilities/SettingsStore.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QVBoxLayout>

using namespace PreferencesTabs;

namespace {
// Vertical layout owned by owner, with no margins, so nested stacks add only the given spacing.
QVBoxLayout* stack(QWidget* owner, int spacing)
{
    auto* v = new QVBoxLayout(owner);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(spacing);
    return v;
}

// Every button made here gets the shared settings style and a pointing-hand cursor. The name makes
// it findable as a child widget.
QPushButton* settingsButton(const QString& text, bool primary, const QString& name)
{
    auto* button = new QPushButton(text);
    button->setObjectName(name);
    AppleSettingsButtonStyle::apply(button, primary);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QLabel* symbolLabel(const QString& name, const QColor& color, int size = 14)
{
    auto* label = new QLabel;
    label->setPixmap(SymbolIcon::pixmap(name, size, color));
    return label;
}

QLabel* note(const QString& text)
{
    QLabel* label = AppTheme::label(text, AppTheme::font(12), AppTheme::white(0.5));
    label->setWordWrap(true);
    return label;
}

// Puts a bold title 4 px above the given field.
QWidget* fieldColumn(const QString& title, QWidget* field)
{
    auto* box = new QWidget;
    auto* v = stack(box, 4);
    v->addWidget(AppTheme::label(title, AppTheme::font(13, QFont::Medium), Qt::white));
    v->addWidget(field);
    return box;
}

// Runs modally and blocks until dismissed. The box lives on the stack and is destroyed on return.
// The main text is shown as plain text.
void alert(QWidget* parent, const QString& text, const QString& informative, const QString& name)
{
    QMessageBox box(QMessageBox::NoIcon, QString(), text, QMessageBox::Ok, parent);
    box.setObjectName(name);
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(AppTheme::literal(informative));
    box.exec();
}

QWidget* marketplaceGroup(PreferencesViewModel& model)
{
    auto* content = new QWidget;
    auto* v = stack(content, 16);
    v->addWidget(note(QStringLiteral("Connect to Corvana's Marketplace")));
    // textEdited, unlike textChanged, fires only for user typing, so the initial text is not
    // written back.
    auto* email = new QLineEdit(model.marketAccountEmail());
    email->setObjectName(QStringLiteral("accountEmailField"));
    email->setPlaceholderText(QStringLiteral("you@example.com"));
    v->addWidget(new AppleSettingsRow(fieldColumn(QStringLiteral("Account Email"), email)));
    QObject::connect(email, &QLineEdit::textEdited, &model, &PreferencesViewModel::setMarketAccountEmail);

    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    QPushButton* test = settingsButton(QStringLiteral("Test Connectivity"), false, QStringLiteral("testConnectivityButton"));
    // The spinner is a child of the button, drawn over it and centred by refresh. It stays hidden
    // until a test is running.
    auto* spinner = new SmallSpinner(test, 0.7);
    spinner->hide();
    row->addWidget(test);
    auto* mark = new QLabel;
    mark->setObjectName(QStringLiteral("connectivityMark"));
    row->addWidget(mark);
    row->addStretch(1);
    auto* signedIn = new QWidget;
    signedIn->setObjectName(QStringLiteral("signedInBox"));
    auto* s = new QHBoxLayout(signedIn);
    s->setContentsMargins(0, 0, 0, 0);
    s->setSpacing(8);
    s->addWidget(symbolLabel(QStringLiteral("checkmark.circle.fill"), AppTheme::green()));
    s->addWidget(AppTheme::label(QStringLiteral("Signed in"), AppTheme::font(12), AppTheme::green()));
    QPushButton* signOut = settingsButton(QStringLiteral("Sign Out"), false, QStringLiteral("signOutButton"));
    s->addWidget(signOut);
    row->addWidget(signedIn);
    // Signed out: the place of the signed-in state holds the sign-in with a pasted access token.
    auto* signInBox = new QWidget;
    signInBox->setObjectName(QStringLiteral("signInBox"));
    auto* si = new QHBoxLayout(signInBox);
    si->setContentsMargins(0, 0, 0, 0);
    si->setSpacing(8);
    auto* token = new QLineEdit;
    token->setObjectName(QStringLiteral("accessTokenField"));
    token->setPlaceholderText(QStringLiteral("Access Token"));
    token->setAccessibleName(QStringLiteral("Access Token"));
    // The pasted token is masked as it is typed.
    token->setEchoMode(QLineEdit::Password);
    token->setMinimumWidth(200);
    si->addWidget(token);
    QPushButton* signIn = settingsButton(QStringLiteral("Sign In"), true, QStringLiteral("signInButton"));
    // Stays disabled until the token field holds non-blank text (see the textChanged handler
    // below).
    signIn->setEnabled(false);
    si->addWidget(signIn);
    row->addWidget(signInBox);
    v->addLayout(row);
    QLabel* signInError = AppTheme::label(QString(), AppTheme::font(11), QColor(0xFF, 0x45, 0x3A));
    signInError->setObjectName(QStringLiteral("signInErrorLabel"));
    signInError->setWordWrap(true);
    v->addWidget(signInError);

    const auto refresh = [=, &model] {
        // The spinner stands in for the label only until the first result is in.
        const bool spinning = model.marketBusy() && !model.marketConnectivityOK();
        test->setText(spinning ? QString() : QStringLiteral("Test Connectivity"));
        // Pins the current width while the label is blanked, so the button does not shrink under
        // the spinner. Zero releases the pin.
        test->setMinimumWidth(spinning ? test->width() : 0);
        spinner->setVisible(spinning);
        // Centres the spinner in the button. For example, a 120×30 button and a 16×16 spinner give
        // position (52, 7).
        spinner->move((test->width() - spinner->width()) / 2, (test->height() - spinner->height()) / 2);
        // An empty result hides the mark. Otherwise it shows a green check for true or a red cross
        // for false, and stores the value in the "ok" property.
        if (const auto ok = model.marketConnectivityOK()) {
            mark->setPixmap(*ok ? SymbolIcon::pixmap(QStringLiteral("checkmark.circle.fill"), 16, AppTheme::green())
                                : SymbolIcon::pixmap(QStringLiteral("xmark.octagon.fill"), 16, QColor(0xFF, 0x45, 0x3A)));
            mark->setProperty("ok", *ok);
            mark->show();
        } else {
            mark->hide();
        }
        signedIn->setVisible(model.marketAuthKnown() && model.marketSignedIn());
        signInBox->setVisible(model.marketAuthKnown() && !model.marketSignedIn());
        signInError->setText(model.marketSignInError().value_or(QString()));
        // The error shows only while signed out and the model holds an error. A stale error is
        // therefore hidden once signed in.
        signInError->setVisible(!model.marketSignedIn() && model.marketSignInError().has_value());
    };
    refresh();
    QObject::connect(&model, &PreferencesViewModel::marketChanged, content, refresh);
    QObject::connect(test, &QPushButton::clicked, &model, &PreferencesViewModel::testMarketConnectivity);
    QObject::connect(signOut, &QPushButton::clicked, &model, &PreferencesViewModel::signOut);
    // Whitespace-only input counts as empty, so the button stays disabled.
    QObject::connect(token, &QLineEdit::textChanged, signIn, [signIn](const QString& text) { signIn->setEnabled(!text.trimmed().isEmpty()); });
    // Used by both the button and Return. The field is cleared only when signIn returns true, so a
    // rejected token stays for correction.
    const auto submit = [token, &model] {
        if (model.signIn(token->text()))
            token->clear(); // the token lives in the keyring only
    };
    QObject::connect(signIn, &QPushButton::clicked, &model, submit);
    QObject::connect(token, &QLineEdit::returnPressed, &model, submit);
    return new AppleSettingsGroup(QStringLiteral("Marketplace"), QStringLiteral("cart.fill"), content);
}

QWidget* aerialGroup(PreferencesViewModel& model)
{
    auto* content = new QWidget;
    auto* v = stack(content, 16);
    auto* status = new QHBoxLayout;
    status->setSpacing(12);
    auto* statusText = new QWidget;
    auto* st = stack(statusText, 4);
    auto* headline = new QHBoxLayout;
    headline->setSpacing(8);
    auto* statusSymbol = new QLabel;
    QLabel* statusTitle = AppTheme::label(QString(), AppTheme::font(13, QFont::Medium), Qt::white);
    statusTitle->setObjectName(QStringLiteral("aerialStatusTitle"));
    QLabel* version = AppTheme::label(QString(), AppTheme::font(11), AppTheme::white(0.5));
    headline->addWidget(statusSymbol);
    headline->addWidget(statusTitle);
    headline->addWidget(version);
    headline->addStretch(1);
    st->addLayout(headline);
    QLabel* detail = AppTheme::label(QString(), AppTheme::font(11), AppTheme::white(0.4));
    detail->setObjectName(QStringLiteral("aerialStatusDetail"));
    // Gives way to the Setup Guide button instead of widening the tab.
    detail->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    st->addWidget(detail);
    status->addWidget(statusText, 1);
    QPushButton* guide = settingsButton(QStringLiteral("Setup Guide"), true, QStringLiteral("setupGuideButton"));
    guide->setIcon(SymbolIcon::icon(QStringLiteral("book.pages.fill")));
    status->addWidget(guide);
    v->addLayout(status);
    v->addWidget(divider());

    // The actions wrap onto a second line rather than run past the window's edge.
    auto* buttons = new QWidget;
    buttons->setObjectName(QStringLiteral("aerialActions"));
    // Wraps the buttons onto further lines when the row runs out of width.
    auto* b = new FlowLayout(8, 8, buttons);
    QPushButton* download = settingsButton(QStringLiteral("Download Aerial"), false, QStringLiteral("downloadAerialButton"));
    QPushButton* install = settingsButton(QStringLiteral("Install from .saver…"), false, QStringLiteral("installSaverButton"));
    QPushButton* settings = settingsButton(QStringLiteral("Screen Saver Settings"), false, QStringLiteral("screenSaverSettingsButton"));
    QPushButton* reveal = settingsButton(QStringLiteral("Show in File Manager"), false, QStringLiteral("revealAerialButton"));
    QPushButton* sync = settingsButton(QStringLiteral("Sync to Aerial"), false, QStringLiteral("syncToAerialButton"));
    for (QPushButton* button : {download, install, settings, reveal, sync})
        b->addWidget(button);
    v->addWidget(buttons);
    // The note that ActionReason::onClick is given for the download and settings buttons.
    QLabel* actionNote = ActionReason::makeNote();
    actionNote->setObjectName(QStringLiteral("aerialActionNote"));
    v->addWidget(actionNote);

    auto* title = new QLineEdit;
    title->setObjectName(QStringLiteral("aerialTitleField"));
    title->setPlaceholderText(QStringLiteral("Corvana"));
    // Seeded from a static getter. Changes are written through textEdited, wired at the end.
    title->setText(PreferencesViewModel::aerialCustomTitle());
    v->addWidget(new AppleSettingsRow(fieldColumn(QStringLiteral("Custom entry title"), title)));

    const auto refresh = [=, &model] {
        const auto& s = model.aerialStatus();
        // Requires both the flag and a path, because the detail text below dereferences
        // installedPath whenever installed is true.
        const bool installed = s.isInstalled && s.installedPath;
        statusSymbol->setPixmap(installed ? SymbolIcon::pixmap(QStringLiteral("checkmark.seal.fill"), 14, AppTheme::green())
                                          : SymbolIcon::pixmap(QStringLiteral("exclamationmark.triangle.fill"), 14, QColor(0xFF, 0x9F, 0x0A)));
        statusTitle->setText(installed ? QStringLiteral("Installed") : QStringLiteral("Not installed"));
        // The version appears only when installed and the status carries a version string. For
        // example, "2.1" is shown as "v2.1".
        version->setText(installed && s.versionString ? QStringLiteral("v") + *s.versionString : QString());
        version->setVisible(installed && s.versionString);
        // The bundle's path keeps to one line (its full text in the tooltip); the hint wraps.
        detail->setWordWrap(!installed);
        detail->setText(installed ? s.installedPath->toLocalFile() : QStringLiteral("Install Aerial to use Apple's aerial videos as your screen saver."));
        detail->setToolTip(installed ? AppTheme::literal(detail->text()) : QString());
        // Revealing depends on the flag alone, not on the path check used for the status.
        reveal->setEnabled(s.isInstalled);
    };
    refresh();
    QObject::connect(&model, &PreferencesViewModel::aerialChanged, content, refresh);
    // The shared service instance is captured by reference in the click handlers and the
    // availability checks.
    const AerialIntegrationService& service = AerialIntegrationService::shared();
    ActionReason::onClick(download, actionNote, [&service] { return service.openDownloadPage(); });
    // The button is disabled according to what the service reports for the download page. The same
    // is done for the settings button below.
    ActionReason::disableWhen(download, service.downloadPageUnavailable());
    ActionReason::onClick(settings, actionNote, [&service] { return service.openScreenSaverSettings(); });
    ActionReason::disableWhen(settings, service.screenSaverSettingsUnavailable());
    QObject::connect(reveal, &QPushButton::clicked, content, [] { AerialIntegrationService::shared().revealInstalledBundle(); });
    // A cancelled file choice does nothing. An install shows an alert only when installAerial
    // returns an error.
    QObject::connect(install, &QPushButton::clicked, content, [content, &model] {
        if (const auto chosen = AerialWalkthroughView::chooseSaverBundle(content->window()))
            if (const auto error = model.installAerial(*chosen))
                alert(content->window(), *error, QString(), QStringLiteral("installAlert"));
    });
    QObject::connect(sync, &QPushButton::clicked, content, [content, &model] {
        // The sync always ends in an alert, with the outcome's message and informative text.
        const auto outcome = model.syncToAerial();
        alert(content->window(), outcome.message, outcome.informativeText, QStringLiteral("syncAlert"));
    });
    QObject::connect(guide, &QPushButton::clicked, content, [content, &model] {
        // The walkthrough runs modally on the stack. Status is refreshed only after it closes.
        AerialWalkthroughView walkthrough(content->window());
        walkthrough.exec();
        model.refreshAerialStatus(); // the guide may have installed Aerial
    });
    QObject::connect(title, &QLineEdit::textEdited, &model, &PreferencesViewModel::setAerialCustomTitle);
    return new AppleSettingsGroup(QStringLiteral("Aerial Screen Saver"), QStringLiteral("airplane"), content);
}

QWidget* ollamaGroup(PreferencesViewModel& model)
{
    auto* content = new QWidget;
    auto* v = stack(content, 16);
    v->addWidget(note(QStringLiteral("Configure a local Ollama server to generate HTML overlays via natural language prompts.")));
    auto* columns = new QHBoxLayout;
    columns->setSpacing(16);
    auto* baseURL = new QLineEdit(model.ollamaBaseURL());
    baseURL->setObjectName(QStringLiteral("ollamaBaseURLField"));
    // The placeholder shows the stored default URL while the field is empty.
    baseURL->setPlaceholderText(SettingsStore::Keys::ollamaBaseURL.defaultValue.toString());
    QWidget* urlColumn = fieldColumn(QStringLiteral("Base URL"), baseURL);
    urlColumn->setMaximumWidth(250);
    columns->addWidget(urlColumn, 1);

    // The three pages are loading, the model picker and not available, and refresh picks one.
    auto* states = new QStackedWidget;
    states->setObjectName(QStringLiteral("defaultModelStates"));
    auto* loading = new QWidget;
    auto* l = new QHBoxLayout(loading);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(new SmallSpinner(nullptr, 0.7));
    l->addWidget(AppTheme::label(QStringLiteral("Loading..."), AppTheme::font(11), AppTheme::white(0.5)));
    l->addStretch(1);
    auto* models = new QComboBox;
    models->setObjectName(QStringLiteral("defaultModelPicker"));
    auto* unavailable = new QWidget;
    auto* u = new QHBoxLayout(unavailable);
    u->setContentsMargins(0, 0, 0, 0);
    u->setSpacing(8);
    QLabel* notAvailable = AppTheme::label(QStringLiteral("Not available"), AppTheme::font(11), AppTheme::white(0.5));
    notAvailable->setObjectName(QStringLiteral("notAvailableLabel"));
    u->addWidget(notAvailable);
    QPushButton* retry = settingsButton(QStringLiteral("Retry"), false, QStringLiteral("retryButton"));
    u->addWidget(retry);
    u->addStretch(1);
    states->addWidget(loading);
    states->addWidget(models);
    states->addWidget(unavailable);
    columns->addWidget(fieldColumn(QStringLiteral("Default Model"), states), 1);
    v->addLayout(columns);
    v->addWidget(divider());
    auto* screenshot = new AppleSettingsToggleRow(QStringLiteral("Send screenshot to multimodal models"), QStringLiteral("Enable for models like gemma3"),
                                                  model.ollamaSendScreenshot());
    screenshot->setObjectName(QStringLiteral("sendScreenshotToggle"));
    v->addWidget(screenshot);
    QLabel* error = AppTheme::label(QString(), AppTheme::font(11), QColor(0xFF, 0x45, 0x3A));
    error->setObjectName(QStringLiteral("ollamaErrorLabel"));
    error->setWordWrap(true);
    v->addWidget(error);

    const auto refresh = [=, &model] {
        // Blocks the picker's signals while it is cleared and refilled, so rebuilding does not
        // register as a selection.
        QSignalBlocker block(models);
        models->clear();
        // Each model's name serves as both its visible text and its item data.
        for (const auto& m : model.availableOllamaModels())
            models->addItem(m.name, m.name);
        // If the saved default model is not listed, findData gives -1 and nothing is selected.
        models->setCurrentIndex(models->findData(model.ollamaDefaultModel()));
        // Loading takes priority. After that, the picker shows if any models exist, and otherwise
        // the not-available page with its Retry button.
        states->setCurrentWidget(model.isLoadingOllamaModels() ? loading : !model.availableOllamaModels().isEmpty() ? static_cast<QWidget*>(models) : unavailable);
        error->setText(model.ollamaModelsError().value_or(QString()));
        // Shown only while the model reports an error. The error label is independent of the page
        // shown above.
        error->setVisible(model.ollamaModelsError().has_value());
    };
    refresh();
    QObject::connect(&model, &PreferencesViewModel::ollamaChanged, content, refresh);
    QObject::connect(baseURL, &QLineEdit::textEdited, &model, &PreferencesViewModel::setOllamaBaseURL);
    // A user choice stores the chosen model's name as the new default.
    QObject::connect(models, &QComboBox::activated, &model, [models, &model](int index) { model.setOllamaDefaultModel(models->itemData(index).toString()); });
    QObject::connect(retry, &QPushButton::clicked, &model, &PreferencesViewModel::refreshOllamaModels);
    QObject::connect(screenshot, &AppleSettingsToggleRow::toggled, &model, &PreferencesViewModel::setOllamaSendScreenshot);
    return new AppleSettingsGroup(QStringLiteral("Ollama (Local AI)"), QStringLiteral("brain"), content);
}
}

// The three groups stack in this order inside the tab's column.
QWidget* PreferencesTabs::integrations(PreferencesViewModel& model)
{
    return tabColumn({marketplaceGroup(model), aerialGroup(model), ollamaGroup(model)});
}
