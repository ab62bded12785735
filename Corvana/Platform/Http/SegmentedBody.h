#pragma once
#include "Platform/Error.h"

#include <QByteArray>
#include <QFile>
#include <QIODevice>
#include <QString>

#include <memory>
#include <vector>

namespace Http {

// A request body made of bytes in memory and whole files, read in order without ever holding a
// file in memory. Random access, so the transport can send it without buffering it first.
class SegmentedBody : public QIODevice {
    Q_OBJECT
public:
    SegmentedBody() = default;
    ~SegmentedBody() override;

    void appendBytes(const QByteArray& bytes);
    // Notes the file and its current size; fails when it cannot be opened for reading.
    Result<void> appendFile(const QString& path);

    // The whole content read into memory (small bodies, tests).
    QByteArray readAllSegments();

    bool isSequential() const override { return false; }
    qint64 size() const override { return m_total; }
    bool seek(qint64 pos) override;
    bool open(OpenMode mode) override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    struct Segment {
        qint64 start = 0;
        qint64 length = 0;
        QByteArray bytes;
        std::unique_ptr<QFile> file;
    };
    std::vector<Segment> m_segments;
    qint64 m_total = 0;
    qint64 m_pos = 0;
};

}
