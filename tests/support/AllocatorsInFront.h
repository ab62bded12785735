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

// A build under AddressSanitizer or ThreadSanitizer (scripts/sanitize.sh): the sanitizer's runtime
// stands in for the allocator and must be the first library of a program, so no other allocator can
// be loaded in front of it, and the program's own allocation functions are not built.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool builtWithSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool builtWithSanitizer = true;
#else
inline constexpr bool builtWithSanitizer = false;
#endif
#else
inline constexpr bool builtWithSanitizer = false;
#endif
