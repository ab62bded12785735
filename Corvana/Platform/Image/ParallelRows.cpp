#include "ParallelRows.h"

#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <latch>

namespace {
thread_local bool insideBand = false;

QThreadPool& pool()
{
    static QThreadPool* p = [] {
        auto* tp = new QThreadPool;
        tp->setMaxThreadCount(std::max(1, QThread::idealThreadCount() - 1));
        tp->setExpiryTimeout(-1);
        return tp;
    }();
    return *p;
}
}

namespace ParallelRows {
int threadCount() { return pool().maxThreadCount() + 1; }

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
    for (int b = 0; b < bands - 1; ++b)
        pool().start([&] {
            work();
            done.count_down();
        });
    work();
    done.wait();
}
}
