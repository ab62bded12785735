#pragma once
// Another user's chance: a file that had a name in a folder with bits that let them open it, and
// only then got narrower ones (a descriptor opened meanwhile reads everything written later). While
// one of these lives, every change of a file's permission bits that this test program makes (by
// chmod, fchmod or fchmodat, anything in it, libraries included) is recorded when the file has a
// name in one of the watched folders then. The test program's own chmod functions stand in front of
// the C library's to see them; they only pass calls on while nothing is armed.
#include <QList>
#include <QString>
#include <QStringList>
#include <sys/types.h>

class PermissionChanges {
public:
    // Arms the record for files in `folders` (one record at a time).
    explicit PermissionChanges(const QStringList& folders);
    // Disarms.
    ~PermissionChanges();
    PermissionChanges(const PermissionChanges&) = delete;
    PermissionChanges& operator=(const PermissionChanges&) = delete;

    struct Change {
        QString path;
        mode_t before = 0; // the bits the file had under its name until then
        mode_t after = 0;
    };
    QList<Change> changes() const;
};
