#pragma once
#include "UI/Components/HomeButton.h"

#include <QString>
#include <QUrl>
#include <functional>

// The import button of a marketplace item's views (card, hero, preview sheet): the idle text
// ("Import", "Import Wallpaper"), "Importing..." from a press until "marketImportDone" tells about
// the item, then "Imported", or the idle text again when the import failed. Only the idle state
// takes a press. The views differ only in their looks.
class MarketImportState {
public:
    // Starts as the library knows the item's asset (imported, or on its way), then follows
    // "marketImportDone" for the item while `owner` (which holds this state) lives, and calls
    // `changed` after each change it brings.
    void observe(QObject* owner, qint64 itemId, const QUrl& asset, std::function<void()> changed);
    // A press; true when it starts an import (the state is then importing), false when ignored.
    bool press();

    bool isImporting() const { return m_importing; }
    bool isImported() const { return m_imported; }

    // The button's symbol: `importedSymbol` once imported, none while importing, else the
    // download arrow.
    QString symbol(const QString& importedSymbol) const;
    // Puts the look, the text and the enabled state on the button.
    void apply(HomeButton* button, const HomeButton::Look& look, const QString& idleText) const;

private:
    bool m_importing = false;
    bool m_imported = false;
};
