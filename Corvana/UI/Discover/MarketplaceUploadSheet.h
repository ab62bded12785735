#pragma once
#include "Models/Wallpaper.h"

#include <QAbstractButton>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>

class DiscoverUploadForm;
class HomeButton;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QHBoxLayout;
class Wallpaper;

// One library wallpaper in the upload sheet's picker: its preview (120 x 70) and title, outlined
// and checked when it is the chosen one.
class WallpaperPickerItem : public QAbstractButton {
    Q_OBJECT
public:
    WallpaperPickerItem(Wallpaper* wallpaper, bool isSelected, QWidget* parent = nullptr);
    Wallpaper* wallpaper() const { return m_wallpaper; }
    bool isSelected() const { return m_isSelected; }
    QSize sizeHint() const override { return QSize(120, 70 + 6 + 16); }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    QPointer<Wallpaper> m_wallpaper;
    bool m_isSelected;
    bool m_isHovering = false;
    QImage m_preview;
};

// The sheet (500 x 620) in which a person chooses one of the 20 newest library wallpapers, gives
// it a title, a description and tags, and submits it to the marketplace. Its form
// (`DiscoverUploadForm`) outlives the sheet, so closing and reopening the sheet keeps it; the form
// clears itself 2 s after a success. The picker follows the library ("wallpapersChanged", store saves).
class MarketplaceUploadSheet : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 500;
    static constexpr int kHeight = 620;
    static constexpr int kMinimumHeight = 380;
    MarketplaceUploadSheet(DiscoverUploadForm* uploadForm, std::function<void()> onDismiss, QWidget* parent = nullptr);

    // The library records the picker offers: the 20 most recently added, newest first.
    static QList<Wallpaper*> pickerWallpapers();

    QList<WallpaperPickerItem*> pickerItems() const;
    QLineEdit* titleField() const { return m_title; }
    QPlainTextEdit* descriptionField() const { return m_description; }
    QLineEdit* tagsField() const { return m_tags; }
    HomeButton* submitButton() const { return m_submit; }
    HomeButton* closeButton() const { return m_close; }
    HomeButton* changeButton() const { return m_change; }
    QLabel* errorLabel() const { return m_errorText; }
    QWidget* successRow() const { return m_successRow; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void refresh();
    void rebuildPicker();

    DiscoverUploadForm* m_form;
    QWidget* m_pickerRow;
    QHBoxLayout* m_pickerLayout;
    QWidget* m_chosenRow;
    QLabel* m_chosenTitle;
    QLabel* m_chosenCategory;
    QLabel* m_chosenPreview;
    HomeButton* m_change;
    QLineEdit* m_title;
    QPlainTextEdit* m_description;
    QLineEdit* m_tags;
    QWidget* m_errorRow;
    QLabel* m_errorText;
    QWidget* m_successRow;
    HomeButton* m_submit;
    HomeButton* m_close;
    bool m_showingPicker = false; // "Change" shows the picker until a tile is chosen
    bool m_pickerBuilt = false;
    QString m_pickerChosenId; // the chosen wallpaper the tiles were made for
};
