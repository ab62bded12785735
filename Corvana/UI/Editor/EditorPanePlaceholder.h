#pragma once
#include <QWidget>

// A quiet stand-in for a pane that is not built yet: dark ground and a caption in the middle.
class EditorPanePlaceholder : public QWidget {
    Q_OBJECT
public:
    EditorPanePlaceholder(const QString& caption, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_caption;
};
