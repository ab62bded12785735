#pragma once
#include "Services/MarketplaceModels.h"
#include "UI/Discover/MarketImportState.h"

#include <QImage>
#include <QTimer>
#include <QWidget>
#include <functional>

class DiscoverGIFContainer;
class HomeButton;
class QLabel;

// One marketplace item in a Discover row or grid, 280 wide: its picture (the animated GIF over
// the poster when it has one and the preview sheet does not show it), its title and first two
// tags, and an import button that reads Import, Importing... and Imported. A tap on the picture
// asks for the preview, a long press (0.5 s, moving at most 10) toggles the selection, and the
// button asks for an import. The card turns to Imported when "marketImportDone" reports a
// successful import of its item, and back to Import when one failed.
class MarketplaceCard : public QWidget {
    Q_OBJECT
public:
    using Item = MarketplaceModels::Wallpaper;
    static constexpr int kWidth = 280;
    static constexpr int kPictureHeight = 160;

    // A card made far from the view (`nearView` false) fetches and decodes its GIF only once it
    // is told it came near.
    explicit MarketplaceCard(const Item& item, QWidget* parent = nullptr, bool nearView = true);

    const Item& item() const { return m_item; }
    // posterURL, else previewURL.
    static QUrl displayURL(const Item& item);

    bool isSelected() const { return m_isSelected; }
    void setSelected(bool selected);
    bool isPreviewing() const { return m_isPreviewing; }
    void setPreviewing(bool previewing);
    bool isHovering() const { return m_isHovering; }
    bool isNearView() const { return m_isNearView; }
    // Within a screen of the visible part of the page: the GIF plays; farther away its frames go.
    void setNearView(bool near);
    bool isImporting() const { return m_import.isImporting(); }
    bool isImported() const { return m_import.isImported(); }

    std::function<void()> onImport;
    std::function<void()> onLongPress;
    std::function<void()> onTap;

    HomeButton* importButton() const { return m_importButton; }
    DiscoverGIFContainer* gifPreview() const { return m_gif; }
    QWidget* picture() const;
    // The button's action: ignored while importing or imported.
    void pressImport();

protected:
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    class Picture;
    class Overlay;
    void updateButton();
    void updatePicture();
    void setHovering(bool hovering);

    Item m_item;
    bool m_isSelected = false;
    bool m_isPreviewing = false;
    bool m_isHovering = false;
    bool m_isNearView = true;
    MarketImportState m_import;
    Picture* m_picture;
    Overlay* m_overlay;
    DiscoverGIFContainer* m_gif = nullptr;
    QLabel* m_title;
    HomeButton* m_importButton;
    QTimer m_longPress;
    QPoint m_pressPos;
    bool m_pressed = false;
    bool m_longPressed = false;
};
