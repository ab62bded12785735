/*
 * Splits a row range between a lazily created thread pool and the calling thread. The pool gets
 * the cores less one, and fewer while EncoderShares live. encoderShares counts the live shares
 * under shareMutex. run hands pieces of the range to whichever threads take part, through an
 * atomic counter.
 */
#include "ParallelRows.h"

#include <QRunnable>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <latch>
#include <memory>
#include <mutex>
#include <vector>

namespace {
// Set while a thread runs a band, so that a nested run on that thread works serially.
thread_local bool insideBand = false;

int cores() { return std::max(1, QThread::idealThreadCount()); }

QThreadPool& pool()
{
    static QThreadPool* p = [] {
        auto* tp = new QThreadPool;
        tp->setMaxThreadCount(std::max(1, cores() - 1));
        // Threads never expire, so later runs don't pay to start them again.
        tp->setExpiryTimeout(-1);
        return tp;
    }();
    return *p;
}

std::mutex shareMutex;
int encoderShares = 0;

// With 16 cores and one share of 4 encoder threads, the pool gets 16 − 4 − 1 = 11 threads, or 12
// counting the caller.
void resizePool()
{
    // The pool plus the caller get the cores the encoders leave, at least the caller and one thread.
    pool().setMaxThreadCount(std::max(1, cores() - encoderShares * ParallelRows::encoderThreads() - 1));
}

class Band : public QRunnable {
public:
    // Not auto-deleted, because helpers owns each Band and tryTake may hand an unstarted one back.
    explicit Band(std::function<void()> work) : m_work(std::move(work)) { setAutoDelete(false); }
    void run() override { m_work(); }

private:
    std::function<void()> m_work;
};
}

namespace ParallelRows {
int threadCount() { return pool().maxThreadCount() + 1; }

int encoderThreads() { return std::max(1, cores() / 4); }

EncoderShare::EncoderShare()
{
    const std::lock_guard lock(shareMutex);
    m_beside = encoderShares++;
    resizePool();
}

EncoderShare::~EncoderShare()
{
    const std::lock_guard lock(shareMutex);
    --encoderShares;
    resizePool();
}

int importEncoderThreads(int cores, int encodersBeside)
{
    if (encodersBeside <= 0)
        return 0;
    return std::max(1, cores / (encodersBeside + 1));
}

int importEncoderThreads(const EncoderShare& share) { return importEncoderThreads(cores(), share.encodersBeside()); }

void run(int count, const std::function<void(int, int)>& body, int minRowsPerBand)
{
    if (count <= 0)
        return;
    const int maxBands = insideBand ? 1 : threadCount();
    const int bands = std::clamp(count / std::max(1, minRowsPerBand), 1, maxBands);
    if (bands == 1) {
        body(0, count);
        return;
    }
    // Bands are handed out dynamically so that a slow band does not hold the others back.
    const int pieces = std::min(count, bands * 4);
    std::atomic<int> next{0};
    auto work = [&] {
        const bool was = insideBand;
        insideBand = true;
        for (int i = next.fetch_add(1); i < pieces; i = next.fetch_add(1))
            body(int(qint64(count) * i / pieces), int(qint64(count) * (i + 1) / pieces));
        insideBand = was;
    };
    std::latch done(bands - 1);
    std::vector<std::unique_ptr<Band>> helpers;
    helpers.reserve(size_t(bands - 1));
    for (int b = 0; b < bands - 1; ++b) {
        helpers.push_back(std::make_unique<Band>([&] {
            work();
            done.count_down();
        }));
        pool().start(helpers.back().get());
    }
    work();
    // Every piece is taken: helpers that have not started have nothing left to do.
    for (const auto& helper : helpers)
        if (pool().tryTake(helper.get()))
            done.count_down();
    // Keeps helpers, next and body alive until every helper that started has finished.
    done.wait();
}
}
