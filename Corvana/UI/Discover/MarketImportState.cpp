/*
 * Tracks two flags behind an item's import button, importing and imported, and keeps them from
 * both being true. observe seeds them from the library and then updates them from each
 * "marketImportDone" notification that carries an outcome for this item. press moves the idle
 * state to importing, and symbol and apply read the flags to style a HomeButton. A view calls
 * observe once, then apply after each change.
 */
#include "MarketImportState.h"

#include "Platform/NotificationCenter.h"
#include "Services/Library.h"
#include "Services/MarketImportDone.h"
#include "Utilities/NotificationNames.h"

#include <QPointer>

void MarketImportState::observe(QObject* owner, qint64 itemId, const QUrl& asset, std::function<void()> changed)
{
    m_imported = Library::shared().holdsAddress(asset);
    m_importing = !m_imported && Library::shared().isImporting(asset);
    // The observer returns early once the owner is destroyed, because this state lives inside the
    // owner and would dangle.
    QPointer<QObject> alive(owner);
    NotificationCenter::defaultCenter().addObserver(NotificationNames::marketImportDone, owner,
                                                    [this, alive, itemId, changed = std::move(changed)](const Notification& n) {
                                                        if (!alive)
                                                            return;
                                                        const auto outcome = MarketImportDone::outcomeFor(n.userInfo, itemId);
                                                        // A notification that gives no outcome for this item
                                                        // is ignored.
                                                        if (!outcome)
                                                            return;
                                                        m_importing = false;
                                                        // A false outcome returns the button to idle, so it
                                                        // can be pressed again.
                                                        m_imported = *outcome;
                                                        if (changed)
                                                            changed();
                                                    });
}

bool MarketImportState::press()
{
    if (m_importing || m_imported)
        return false;
    m_importing = true;
    return true;
}

QString MarketImportState::symbol(const QString& importedSymbol) const
{
    // Imported wins over importing; the empty string while importing means no symbol is drawn.
    return m_imported ? importedSymbol : m_importing ? QString() : QStringLiteral("square.and.arrow.down");
}

void MarketImportState::apply(HomeButton* button, const HomeButton::Look& look, const QString& idleText) const
{
    button->setLook(look);
    button->setText(m_imported ? QStringLiteral("Imported") : m_importing ? QStringLiteral("Importing...") : idleText);
    button->setEnabled(!m_importing && !m_imported);
}
