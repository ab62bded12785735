#pragma once
#include <QAbstractButton>
#include <QImage>
#include <QPointer>
#include <QUrl>
#include <optional>

class DisplayCardModel;
class DisplayWallpaperPicker;
class HoverState;
class SmallSpinner;

// One display on the Displays tab: a preview of the wallpaper its stored assignment names, its
// name and size, and the wallpaper's title with a dot for its mode. A click opens the "Choose
// Wallpaper" sheet for that display.
class DisplayCard : public QAbstractButton {
    Q_OBJECT
public:
    explicit DisplayCard(DisplayCardModel* model, QWidget* parent = nullptr);
    // Closes the card's sheet with it.
    ~DisplayCard() override;

    DisplayCardModel* model() const { return m_model.data(); }
    DisplayWallpaperPicker* picker() const;
    // The preview picture once loaded (null while loading, without a preview or when it failed).
    QImage previewImage() const { return m_image; }
    bool isLoadingPreview() const { return m_loading; }
    // The preview area in the card's coordinates.
    QRect previewRect() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void showEvent(QShowEvent*) override;

private:
    void modelChanged();
    void showPicker(bool showing);
    QRectF cardRect() const;
    void paintPreview(QPainter& p, const QRectF& area) const;
    void paintInfo(QPainter& p, const QRectF& area) const;
    int infoHeight() const;

    QPointer<DisplayCardModel> m_model;
    QPointer<DisplayWallpaperPicker> m_picker;
    SmallSpinner* m_spinner;
    HoverState* m_hover;
    std::optional<QUrl> m_previewURL;
    QImage m_image;
    bool m_loading = false;
};
