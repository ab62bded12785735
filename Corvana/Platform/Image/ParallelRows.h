#pragma once
#include <functional>

// Runs body(begin, end) over [0, count) split into row bands, on a pool of its own plus the calling
// thread. Nested calls (from inside a band) run serially, so image operations can call each other
// freely. Returns when every band is done; a band no pool thread has started by the time the caller
// runs out of work is taken back, so a busy machine never makes the caller wait for a thread to wake.
namespace ParallelRows {
void run(int count, const std::function<void(int begin, int end)>& body, int minRowsPerBand = 8);
// How many threads take part at most (pool + caller).
int threadCount();

// The cores are shared between the bands and an encoder working beside them (a render): the
// encoder runs encoderThreads() threads of its own, and while an EncoderShare lives the pool leaves
// that many cores to it, so that the bands run on the cores left (the caller included, at least
// one). Shares add up when several renders or imports run at once.
int encoderThreads();
class EncoderShare {
public:
    EncoderShare();
    ~EncoderShare();
    EncoderShare(const EncoderShare&) = delete;
    EncoderShare& operator=(const EncoderShare&) = delete;
    // How many encoders (renders and imports) were already at work when this one started.
    int encodersBeside() const { return m_beside; }

private:
    int m_beside = 0;
};

// The threads of an import's encoder on `cores` cores, with `encodersBeside` other encoders at
// work: alone, 0, which leaves the number to the encoder (libx264 takes about one and a half per
// core, as the ffmpeg command line has it); beside others the cores are shared out evenly, at least
// one thread each.
int importEncoderThreads(int cores, int encodersBeside);
// The same on this machine's cores.
int importEncoderThreads(const EncoderShare& share);
}
