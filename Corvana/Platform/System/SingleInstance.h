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
// is replaced. A socket whose path is too long for a socket address (a deep runtime folder) is
// reached through a descriptor of its folder, under the same name in the same folder.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        First,       // this is the session's copy: it holds the lock and listens
        HandedOver,  // a running copy was asked to come forward: end this one
        Unguarded,   // no lock could be made (no folder for it): run, as without one
        Unreachable, // a running copy holds the lock but cannot be reached: end this one, failing
    };

    explicit SingleInstance(QObject* parent = nullptr);
    ~SingleInstance() override;

    // The session's name in file names: the X server's number, and its host when that is another
    // machine; every way of writing one server of this machine (":1", ":1.0", "unix:1",
    // "localhost:1", this machine's name) gives one name. "no-display" without a display.
    static QString sessionName();
    // The folder of the lock and the socket, made when missing. Empty when there is none that only
    // this user can enter.
    static QString folder();

    // Claims the session: takes the lock, or hands over to the copy that holds it. A copy that holds
    // the lock but does not answer yet (it is still starting, or busy) is asked again until
    // `timeoutMs` has passed; a lock that comes free meanwhile is taken. When the holder took the
    // request but never answers, this start still ends (HandedOver): a second copy beside it is
    // what must not run. When nobody listens at the holder's socket for a few seconds (it could not
    // make it), or nothing reached it by the end, this start says so and ends (Unreachable).
    Outcome claim(int timeoutMs = 20000);

Q_SIGNALS:
    // A later start of this session asked this copy to come forward.
    void activationRequested();

private:
    bool listen(const QString& socketPath);
    void serve(class QLocalSocket* connection);
    // The socket's path as a socket address takes it (see the class comment).
    QString reachableSocketPath(const QString& folder);

    std::unique_ptr<QLockFile> m_lock;
    QLocalServer m_server;
    int m_folderDescriptor = -1; // the lock's folder, open while its socket is reached through it
};
