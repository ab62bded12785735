#pragma once
#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <memory>

// One running copy of the program per user and session (the same user on the same X display).
//
// The first start holds a lock file and listens on a local socket, both in a folder only the user
// can enter: $XDG_RUNTIME_DIR/corvana (0700), else corvana-<uid> in the temporary folder (0700,
// the user's own; a folder someone else made there, or a link, is refused). A later start in the
// same session finds the lock held, asks the running copy over the socket to come forward and
// ends; the running copy accepts only connections of its own user. A lock left behind by a copy
// that was killed (its process is gone) is taken over by the next start, and a socket left behind
// is replaced.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        First,      // this is the session's copy: it holds the lock and listens
        HandedOver, // a running copy was asked to come forward: end this one
        Unguarded,  // no lock could be made (no folder for it): run, as without one
    };

    explicit SingleInstance(QObject* parent = nullptr);
    ~SingleInstance() override;

    // The session's name in file names: the X display's host and number (":1" and ":1.0" are one
    // session), "no-display" without one.
    static QString sessionName();
    // The folder of the lock and the socket, made when missing. Empty when there is none that only
    // this user can enter.
    static QString folder();

    // Claims the session: takes the lock, or hands over to the copy that holds it. A copy that holds
    // the lock but does not answer yet (it is still starting, or busy) is asked again until
    // `timeoutMs` has passed; a lock that comes free meanwhile is taken. When the holder never
    // answers, this start still ends (HandedOver): a second copy beside it is what must not run.
    Outcome claim(int timeoutMs = 20000);

Q_SIGNALS:
    // A later start of this session asked this copy to come forward.
    void activationRequested();

private:
    bool listen(const QString& socketPath);
    void serve(class QLocalSocket* connection);

    std::unique_ptr<QLockFile> m_lock;
    QLocalServer m_server;
};
