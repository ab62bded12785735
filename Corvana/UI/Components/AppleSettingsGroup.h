#pragma once
// On Linux: a painted Qt widget in the app's own settings style.
#include <QWidget>

// A titled card of the settings screens: a header (accent symbol and title) over the content on a
// dark rounded card that spans the full width.
class AppleSettingsGroup : public QWidget {
    Q_OBJECT
public:
    AppleSettingsGroup(const QString& title, const QString& icon, QWidget* content, QWidget* parent = nullptr);

    QWidget* card() const { return m_card; }
    QWidget* content() const { return m_content; }

private:
    QWidget* m_card;
    QWidget* m_content;
};
