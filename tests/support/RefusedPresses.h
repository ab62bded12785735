#pragma once
// The "Try Again" presses of a screen whose marketplace calls keep failing: two more failures
// make the client refuse calls for 30 s; refused presses say how long is left; once that time is
// over a press asks the server again. For each press: how far the client's clock moves before
// it, the words the screen shows after it, and whether the server is asked.
#include <QString>
#include <vector>

struct RefusedPress {
    const char* name;
    double clockMoves;
    QString text;
    bool asks;
};

inline QString refusedText(const QString& failed, int seconds)
{
    return failed + QStringLiteral(" Too many failed attempts: try again in %1 seconds.").arg(seconds);
}

// After the screen's first failure (`failed` is its words).
inline std::vector<RefusedPress> refusedPresses(const QString& failed)
{
    return {
        {"second failure", 0, failed, true},
        {"third failure: the client refuses calls for 30 s", 0, failed, true},
        {"refused", 0, refusedText(failed, 30), false},
        {"refused again with the same words", 0, refusedText(failed, 30), false},
        {"refused 12 s later", 12, refusedText(failed, 18), false},
        {"the refusal ended", 19, failed, true},
    };
}
