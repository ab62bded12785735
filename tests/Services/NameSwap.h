#pragma once
// Another program's move at the worst moment: a file's name replaced with a named pipe right
// after the first look at it (a stat or an open of that name by anything in this test program,
// libraries included), as it could happen between an import's check and its read; then every
// open of the name is counted. The test program's own open, fopen and stat functions stand in
// front of the C library's to see them; they only pass calls on while nothing is armed.
#include <QString>

class NameSwap {
public:
    // Arms the swap for `path` (one at a time): the pipe is made beside it now.
    explicit NameSwap(const QString& path);
    // Disarms; the pipe stays where it is.
    ~NameSwap();
    NameSwap(const NameSwap&) = delete;
    NameSwap& operator=(const NameSwap&) = delete;

    // Whether the name now holds the pipe.
    bool swapped() const;
    // How often the name was opened (or an open of it began) after the swap.
    int opensAfterSwap() const;
};
