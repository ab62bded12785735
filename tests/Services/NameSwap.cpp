/*
 * Replaces the C library's open, fopen and stat-family entry points in the test process with
 * wrappers that call the next definition found through dlsym and report each path to one shared
 * Armed record. A NameSwap object arms that record for one path and makes a FIFO beside it. The
 * first successful open or stat of exactly that path renames the FIFO over it, and every later
 * open of the same name is counted. Tests read swapped and opensAfterSwap to learn whether code
 * opened a file by name again after its first look. A second NameSwap overwrites the same record.
 */
#include "NameSwap.h"

#include <QFile>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// on is atomic so every wrapper can skip the lock while disarmed; the other fields are read and
// written under lock.
struct Armed {
    std::mutex lock;
    std::atomic<bool> on{false};
    std::string path;
    std::string pipe;
    bool swapped = false;
    int opensAfterSwap = 0;
};
Armed& armed()
{
    // A function-local static is built on first use, so it is ready even when open runs during
    // static initialisation.
    static Armed a;
    return a;
}

// Called before every open of `path`: counts it when the name already holds the pipe.
void beforeOpen(const char* path)
{
    Armed& a = armed();
    if (!a.on.load() || !path)
        return;
    std::lock_guard guard(a.lock);
    // A plain byte comparison: a relative or differently spelled path to the same file does not
    // match.
    if (a.swapped && a.path == path)
        ++a.opensAfterSwap;
}

// Called after every look at `path` (an open or a stat that succeeded): the first one swaps.
void afterLook(const char* path, bool succeeded)
{
    Armed& a = armed();
    if (!a.on.load() || !path || !succeeded)
        return;
    std::lock_guard guard(a.lock);
    if (!a.swapped && a.path == path)
        a.swapped = ::rename(a.pipe.c_str(), a.path.c_str()) == 0;
}

template <typename F>
F next(const char* name)
{
    // RTLD_NEXT finds the next definition after this object, normally the C library's, so a
    // wrapper never calls itself.
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

mode_t modeArgument(int flags, va_list args)
{
    // The mode argument is present only with O_CREAT or O_TMPFILE; O_TMPFILE includes the
    // O_DIRECTORY bit, so the whole mask is compared. It is read as unsigned because variadic
    // arguments are promoted.
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(args, unsigned)) : 0;
}
}

// The C library's names, whatever the headers map them to.
extern "C" {
int nameSwapOpen(const char* path, int flags, ...) __asm__("open");
int nameSwapOpen64(const char* path, int flags, ...) __asm__("open64");
FILE* nameSwapFopen(const char* path, const char* mode) __asm__("fopen");
FILE* nameSwapFopen64(const char* path, const char* mode) __asm__("fopen64");
int nameSwapStat(const char* path, struct stat* st) __asm__("stat");
int nameSwapStat64(const char* path, struct stat* st) __asm__("stat64");
int nameSwapLstat(const char* path, struct stat* st) __asm__("lstat");
int nameSwapLstat64(const char* path, struct stat* st) __asm__("lstat64");
int nameSwapStatx(int dirFd, const char* path, int flags, unsigned mask, struct statx* st) __asm__("statx");
}

#define NAME_SWAP_OPEN(function, symbol)                                                                                 \
    int function(const char* path, int flags, ...)                                                                      \
    {                                                                                                                   \
        va_list args;                                                                                                   \
        va_start(args, flags);                                                                                          \
        const mode_t mode = modeArgument(flags, args);                                                                  \
        va_end(args);                                                                                                   \
        static const auto real = next<int (*)(const char*, int, ...)>(symbol);                                         \
        beforeOpen(path);                                                                                               \
        const int fd = real(path, flags, mode);                                                                         \
        afterLook(path, fd >= 0);                                                                                       \
        return fd;                                                                                                      \
    }
NAME_SWAP_OPEN(nameSwapOpen, "open")
NAME_SWAP_OPEN(nameSwapOpen64, "open64")

#define NAME_SWAP_FOPEN(function, symbol)                                                                                \
    FILE* function(const char* path, const char* mode)                                                                  \
    {                                                                                                                   \
        static const auto real = next<FILE* (*)(const char*, const char*)>(symbol);                                    \
        beforeOpen(path);                                                                                               \
        FILE* file = real(path, mode);                                                                                  \
        afterLook(path, file != nullptr);                                                                               \
        return file;                                                                                                    \
    }
NAME_SWAP_FOPEN(nameSwapFopen, "fopen")
NAME_SWAP_FOPEN(nameSwapFopen64, "fopen64")

#define NAME_SWAP_STAT(function, symbol)                                                                                 \
    int function(const char* path, struct stat* st)                                                                     \
    {                                                                                                                   \
        static const auto real = next<int (*)(const char*, struct stat*)>(symbol);                                     \
        const int r = real(path, st);                                                                                   \
        afterLook(path, r == 0);                                                                                        \
        return r;                                                                                                       \
    }
NAME_SWAP_STAT(nameSwapStat, "stat")
NAME_SWAP_STAT(nameSwapStat64, "stat64")
NAME_SWAP_STAT(nameSwapLstat, "lstat")
NAME_SWAP_STAT(nameSwapLstat64, "lstat64")

int nameSwapStatx(int dirFd, const char* path, int flags, unsigned mask, struct statx* st)
{
    static const auto real = next<int (*)(int, const char*, int, unsigned, struct statx*)>("statx");
    const int r = real(dirFd, path, flags, mask, st);
    // A relative path with another directory descriptor names something other than the stored
    // path, so it only counts when resolved from the working directory or given as absolute.
    afterLook(path, r == 0 && (dirFd == AT_FDCWD || (path && path[0] == '/')));
    return r;
}

NameSwap::NameSwap(const QString& path)
{
    Armed& a = armed();
    std::lock_guard guard(a.lock);
    // encodeName gives the same bytes that Qt passes to the C library, so the comparisons in the
    // wrappers match.
    a.path = QFile::encodeName(path).toStdString();
    a.pipe = a.path + ".swap-pipe";
    ::unlink(a.pipe.c_str());
    ::mkfifo(a.pipe.c_str(), 0644);
    a.swapped = false;
    a.opensAfterSwap = 0;
    // Armed last, after the fields are reset, so no wrapper sees the state of an earlier swap.
    a.on = true;
}

NameSwap::~NameSwap()
{
    Armed& a = armed();
    std::lock_guard guard(a.lock);
    a.on = false;
    ::unlink(a.pipe.c_str());
}

bool NameSwap::swapped() const
{
    Armed& a = armed();
    std::lock_guard guard(a.lock);
    // Locked because the wrappers may update these fields from other threads.
    return a.swapped;
}

int NameSwap::opensAfterSwap() const
{
    Armed& a = armed();
    std::lock_guard guard(a.lock);
    return a.opensAfterSwap;
}
