#pragma once
#include "Services/MarketplaceModels.h"
#include "UI/Discover/MarketImportState.h"

#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;
class SmallSpinner;

// A card's import control: "Import", then "Importing…" with a spinner (disabled), then a green
// "Imported" mark once the library import of its item succeeded, or "Import" again after a
// failure (the state every view of a marketplace item shares).
class MarketImportButton : public QWidget {
    Q_OBJECT
public:
    MarketImportButton(const MarketplaceModels::Wallpaper& wallpaper, bool isImported, std::function<void()> onImport,
                       QWidget* parent = nullptr);

    void setImported(bool isImported);
    bool isImporting() const { return m_state.isImporting(); }
    bool justImported() const { return m_state.isImported(); }
    // What is shown: the mark, or the button.
    bool showsImportedMark() const { return m_isImported || m_state.isImported(); }
    QPushButton* button() const { return m_button; }
    QString buttonText() const;

private:
    void refresh();
    void addMark();

    qint64 m_id;
    bool m_isImported;
    std::function<void()> m_onImport;
    MarketImportState m_state;
    QWidget* m_mark = nullptr;
    QPushButton* m_button;
    SmallSpinner* m_spinner;
    QLabel* m_buttonLabel;
};
