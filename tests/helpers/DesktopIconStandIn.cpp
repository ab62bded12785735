// A stand-in for a desktop icon manager whose desktop window is see-through: one window of type
// _NET_WM_WINDOW_TYPE_DESKTOP over the given place, transparent but for one opaque red square
// (the "icon") at 100,100 of size 100x100. Runs until killed.
// Usage: desktop-icon-standin X Y WIDTH HEIGHT
#include <QApplication>
#include <QPainter>
#include <QWidget>
#include <QWindow>
#include <qpa/qplatformwindow_p.h>

namespace {
class StandIn : public QWidget {
public:
    StandIn() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint)
    {
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(rect(), Qt::transparent);
        p.fillRect(QRect(100, 100, 100, 100), Qt::red);
    }
};
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5)
        return 2;
    StandIn window;
    window.setGeometry(args[1].toInt(), args[2].toInt(), args[3].toInt(), args[4].toInt());
    window.winId();
    if (auto* xw = window.windowHandle()->nativeInterface<QNativeInterface::Private::QXcbWindow>())
        xw->setWindowType(QNativeInterface::Private::QXcbWindow::Desktop);
    window.show();
    return app.exec();
}
