#pragma once
#include "Services/MarketplaceModels.h"

#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>

class HoverBridge;
class MarketImportButton;
class QLabel;
class QAbstractButton;

// One item of the browser's grid: the live preview, the title and the first three tags (both of
// which tick the item for a bulk import), the report flag and the import button.
class MarketplaceGridCard : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> toggleSelection;
        std::function<void()> report;
        std::function<void()> import;
        std::function<void()> preview;
    };
    MarketplaceGridCard(const MarketplaceModels::Wallpaper& item, bool isSelected, bool isImported, Actions actions,
                        QWidget* parent = nullptr);

    const MarketplaceModels::Wallpaper& item() const { return m_item; }
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    void setImported(bool imported);

    HoverBridge* preview() const { return m_preview; }
    QLabel* titleLabel() const { return m_title; }
    QWidget* tagRow() const { return m_tagRow; }
    QAbstractButton* flagButton() const { return m_flag; }
    MarketImportButton* importButton() const { return m_import; }

    // The addresses the preview is given.
    static QUrl posterURL(const MarketplaceModels::Wallpaper& item);
    static std::optional<QUrl> videoURL(const MarketplaceModels::Wallpaper& item);
    // The first three tags that are not empty.
    static QStringList chipTags(const QStringList& tags);

protected:
    void paintEvent(QPaintEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent*) override;

private:
    MarketplaceModels::Wallpaper m_item;
    bool m_selected;
    Actions m_actions;
    HoverBridge* m_preview;
    QLabel* m_title;
    QWidget* m_tagRow;
    QAbstractButton* m_flag;
    MarketImportButton* m_import;
};
