#pragma once
#include "Platform/Error.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>
#include <sys/types.h>

// The file system's own error: its errno, its text and the path it concerns.
Error fileSystemError(int errnoValue, const QString& path);

// Opens a regular file for reading without waiting (a named pipe with no writer would hold the
// open for good) and keeps it only when what was opened is a regular file; the descriptor, the
// caller's to close, then blocks again. Anything else fails at once with EINVAL, "Not a regular
// file: <path>".
Result<int> openRegularFile(const QString& path);

// A name that opens again the very file `fd` is open on, whatever the file's own name holds by
// then (a library that takes a name reads the checked file through it): "/proc/self/fd/<fd>".
QString descriptorPath(int fd);

// The permission bits a copy of the open file `sourceFd` gets: the source's own, less the
// process's umask, as a copy by cp has them.
mode_t copyPermissions(int sourceFd);
// The same for the file at `path` (followed if a link); none when it can't be looked at.
std::optional<mode_t> copyPermissionsOf(const QString& path);

// Creates the new file `path` for writing (EEXIST when the name is taken; a link there is not
// followed) with the permission bits `permissions` from its creation on, whatever the umask: the
// file never has other bits under its name, so no other user can open a private file's copy while
// it is written. Without `permissions`, the default bits (0666 less the umask). The descriptor is
// the caller's to close.
Result<int> createNewFile(const QString& path, std::optional<mode_t> permissions);

// Reads a whole regular file of at most `maximumSize` bytes. The file is opened without waiting
// (a named pipe or a device in its place never blocks) and checked before anything is read: not a
// regular file fails with EINVAL, a larger one with EFBIG.
Result<QByteArray> readRegularFile(const QString& path, qint64 maximumSize);

// Copies a whole file from `sourcePath` to `destinationPath` (created or truncated), in the
// kernel where it can. Does not follow a link at the destination. A source that is not a regular
// file (a named pipe, a device, a folder) is refused at once with EINVAL, before the destination
// is touched. A new destination gets the source's permission bits less the umask.
Result<void> copyFileContents(const QString& sourcePath, const QString& destinationPath);
// The same from a regular file already open (as openRegularFile gives it), read from its current
// offset to its end; the descriptor stays open.
Result<void> copyFileContents(int sourceFd, const QString& destinationPath);

// An open folder of the current user that every change goes through: names are resolved
// relative to the folder's descriptor and never through a link, so a link planted in place of the
// folder or of an entry cannot redirect a write or a delete elsewhere.
class DirectoryHandle {
public:
    // Opens the folder at `path`, creating it (mode `mode`, missing parents too) when absent.
    // Refuses a folder that is a symbolic link (ELOOP) or that another user owns (EPERM).
    static Result<DirectoryHandle> openOwned(const QString& path, mode_t mode = 0755);

    DirectoryHandle(DirectoryHandle&& other) noexcept;
    DirectoryHandle& operator=(DirectoryHandle&& other) noexcept;
    DirectoryHandle(const DirectoryHandle&) = delete;
    DirectoryHandle& operator=(const DirectoryHandle&) = delete;
    ~DirectoryHandle();

    const QString& path() const { return m_path; }

    struct Entry {
        QString name;
        bool isSymLink = false;
        bool isDirectory = false;
    };
    // The folder's entries in the order the file system gives them; names beginning with "." are
    // left out when `skipHidden`.
    Result<QList<Entry>> list(bool skipHidden) const;

    // Writes `data` under a temporary name and renames it over `name`.
    Result<void> writeFileAtomically(const QString& name, const QByteArray& data) const;
    // Creates a symbolic link `name` pointing at `target`; fails when `name` exists.
    Result<void> createSymLink(const QString& target, const QString& name) const;
    // Copies the file at `sourcePath` to a temporary name here and renames it to `name`, with the
    // source's permission bits less the umask. A source that is not a regular file is refused at
    // once with EINVAL, "Not a regular file: <path>".
    Result<void> copyFileIn(const QString& sourcePath, const QString& name) const;
    // Removes the entry `name`: a file or a link itself, or a folder with everything in it.
    Result<void> remove(const QString& name) const;

private:
    DirectoryHandle(int fd, QString path) : m_fd(fd), m_path(std::move(path)) {}
    QString childPath(const QString& name) const { return m_path + QLatin1Char('/') + name; }
    QString temporaryName(const QString& name) const;

    int m_fd = -1;
    QString m_path;
};
