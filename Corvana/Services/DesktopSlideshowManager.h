#pragma once
#include "Platform/Desktop/DesktopPicture.h"
#include "Services/SlideshowOverlay.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <optional>

class QTimer;


// Turns a folder of still images into a rotating desktop picture: while it runs, a repeating timer
// picks the folder's next image (at random or in file-name order) and makes it the picture of
// every screen, in the screens' order. Starting takes the desktop over from the wallpaper engine
// (video and web wallpapers stop); a wallpaper applied later leaves the slideshow setting pictures
// under it until the slideshow is stopped. Quitting does not stop it: the next launch restores it.
// Pictures are decoded on a thread of their own, once per change for all screens; a change asked
// for while one is decoding waits for it (at most one waits). A picture not decoded within the
// time limit is skipped. One shared instance; main thread only.
class DesktopSlideshowManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
    Q_PROPERTY(QString currentFileName READ currentFileName NOTIFY currentFileNameChanged)
    Q_PROPERTY(QString folderPath READ folderPathText NOTIFY folderPathChanged)
    Q_PROPERTY(int imageCount READ imageCount NOTIFY imageCountChanged)
public:
    enum class Mode { random, sequential };

    static DesktopSlideshowManager& shared();
    explicit DesktopSlideshowManager(QObject* parent = nullptr);
    ~DesktopSlideshowManager() override;

    // Resumes a slideshow that was running when the program last ended (no picture changes now).
    void restoreState();
    // Starts (or restarts) from the configured folder: the first image at once.
    void start();
    // Stops the slideshow; when it was running, every display's desktop picture goes back to what
    // it was when the slideshow began (unless a picture was chosen for the display since the
    // slideshow's last), the desktop environment's setting gets back the user's values its
    // pictures replaced, and then every display gets its recorded wallpaper again.
    void stop();
    // Restarts the timer with the interval stored now, when running.
    void reschedule();
    // When running, the next image at once; the timer keeps its schedule.
    void next();
    // Lets the user choose the folder (folders only); its path, or none when cancelled.
    std::optional<QString> selectFolder();
    // Re-places and refreshes a visible label after a change of its settings.
    void updateOverlayAppearance();
    // The label window, once a label was shown (none in programs without widgets).
    SlideshowOverlayWindow* overlay() const { return m_overlay; }
    // What selectFolder() does with a chosen folder: remembers it and reads its images.
    void useFolder(const QString& path);

    bool isRunning() const { return m_isRunning; }
    QString currentFileName() const { return m_currentFileName; }
    std::optional<QString> folderPath() const { return m_folderPath; }
    QString folderPathText() const { return m_folderPath.value_or(QString()); }
    int imageCount() const { return int(m_imageFiles.size()); }
    // The folder's images, sorted, and the index of the image chosen last (-1: none yet).
    const QStringList& imageFiles() const { return m_imageFiles; }
    int currentIndex() const { return m_currentIndex; }
    // The change timer's interval in seconds, as the settings give it now.
    static double interval();
    bool timerActive() const;
    // True while the next picture is being decoded (off the main thread) and not yet set.
    bool isChanging() const { return m_changing; }
    // How many decodes of all instances are still running (a skipped one runs on until it ends).
    static int decodesRunning();
    // How long a decode may take before its picture is skipped (20 s unless changed).
    static void setDecodeTimeLimit(int milliseconds);

    // The order of the folder's names: runs of digits compare by value, letters without case.
    static bool namesInOrder(const QString& a, const QString& b);
    // Sorts file names with namesInOrder; names that compare equal keep their order.
    static void sortNames(QStringList& names);
    // The lower-case extensions of the pictures the slideshow shows.
    static const QStringList& supportedExtensions();

    // The folder's bookmark: its path with the device and inode it had.
    static QByteArray makeBookmark(const QString& path);
    struct ResolvedBookmark {
        QString path;
        bool stale = false; // the folder was renamed: the bookmark should be written again
    };
    // The recorded path while it still has the same device and inode; else the entry of the same
    // parent that has them (renamed); else none. A garbage bookmark resolves to none.
    static std::optional<ResolvedBookmark> resolveBookmark(const QByteArray& bookmark);

Q_SIGNALS:
    void isRunningChanged(bool running);
    void currentFileNameChanged(const QString& name);
    void folderPathChanged(const QString& path);
    void imageCountChanged(int count);
    // A picture went on the desktop of at least one screen (every screen's attempt was made).
    void imageShown(const QString& fileName);

private:
    void saveFolderBookmark(const QString& path);
    std::optional<QString> resolveFolderPath();
    void refreshImageList();
    void startTimer();
    void changeToNextImage();
    void beginRun();
    void endChange();
    void finishChange(const DesktopPicture::PreparedPicture& picture, const QString& name,
                      const QList<DesktopPicture::Placement>& screens);
    void showOverlay(const QString& fileName);
    void setRunning(bool running);
    void setCurrentFileName(const QString& name);
    void setFolderPath(const std::optional<QString>& path);
    // While the slideshow is not running here and nothing was taken yet: the pictures from before
    // a slideshow an earlier run left running at its quit ("SlideshowBefore.json"), each with the
    // number of the display's latest choice now.
    void takeUpEarlierRun();

    bool m_isRunning = false;
    QString m_currentFileName;
    std::optional<QString> m_folderPath;
    QStringList m_imageFiles;
    int m_currentIndex = -1;
    QPointer<QTimer> m_timer;
    // The picture being decoded belongs to this run of changes: a stop or start begins another,
    // and a decode finishing for an older one sets nothing.
    quint64 m_run = 0;
    bool m_changing = false;
    bool m_changeWaiting = false; // a change came while one was decoding: it runs after it, once
    quint64 m_change = 0;         // the decode whose picture is awaited
    bool m_decoding = false;      // it has not come yet
    // Where a decode's thread hands its picture over; the receiver is cleared when this object goes.
    struct DecodeHandoff {
        QMutex mutex;
        DesktopSlideshowManager* receiver = nullptr;
        static std::atomic<int> running;
    };
    std::shared_ptr<DecodeHandoff> m_handoff;
    static int s_decodeTimeLimitMs;
    QPointer<SlideshowOverlayWindow> m_overlay;
    // Each display's desktop picture when this slideshow began (what its videos had put back; also
    // in "SlideshowBefore.json" of the support folder while it runs, for a later launch, which
    // reads it at its start whether or not it resumes the slideshow), and the number of the
    // display's latest choice once the slideshow's picture was set there.
    QHash<QString, DesktopPicture::Snapshot> m_before;
    QHash<QString, quint64> m_shownChoice;
};
