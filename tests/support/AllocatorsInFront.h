#pragma once
#include <QProcessEnvironment>
#include <QString>
#include <QList>

// Allocators a user or a tool loads in front of the C library's into a program (LD_PRELOAD):
// another allocator, and the C library's own checker at its strictest (which ends the program at
// the first block it finds out of order).
struct AllocatorInFront {
    QString name;
    QString library; // its file; empty when it is missing (the test packages install it)
    QString checks;  // MALLOC_CHECK_, empty for none
    // The environment of a program started with it in front (with nothing in front for a library
    // left empty).
    QProcessEnvironment environment(QProcessEnvironment env = QProcessEnvironment::systemEnvironment()) const;
};

QList<AllocatorInFront> allocatorsInFront();
