#pragma once
#include "Services/MarketplaceModels.h"

#include <QDialog>
#include <optional>

class MarketplaceService;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class SmallSpinner;

// The small sheet that reports one marketplace item: a reason from a fixed list and optional
// details. It closes itself when the server accepts the report and shows the error otherwise.
// A new sheet is made for every presentation.
class ReportWallpaperSheet : public QDialog {
    Q_OBJECT
public:
    explicit ReportWallpaperSheet(const MarketplaceModels::Wallpaper& wallpaper, QWidget* parent = nullptr);
    ReportWallpaperSheet(const MarketplaceModels::Wallpaper& wallpaper, MarketplaceService& service, QWidget* parent = nullptr);

    static const QStringList& reasons();

    QString reason() const;
    QString details() const;
    bool isSubmitting() const { return m_isSubmitting; }
    const std::optional<QString>& error() const { return m_error; }

    QComboBox* reasonPicker() const { return m_reason; }
    QPlainTextEdit* detailsBox() const { return m_details; }
    QPushButton* submitButton() const { return m_submit; }
    QPushButton* closeButton() const { return m_close; }
    QLabel* errorLabel() const { return m_errorLabel; }

private:
    void submit();
    void refresh();

    MarketplaceModels::Wallpaper m_wallpaper;
    MarketplaceService& m_service;
    bool m_isSubmitting = false;
    std::optional<QString> m_error;
    QComboBox* m_reason;
    QPlainTextEdit* m_details;
    QLabel* m_errorLabel;
    QPushButton* m_submit;
    QPushButton* m_close;
    SmallSpinner* m_spinner;
};
