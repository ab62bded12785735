/*
 * Presents memory and file segments as one read-only, random-access QIODevice. Each segment
 * records its start offset within the whole body; appendBytes merges into a trailing memory
 * segment, and appendFile opens its file at once and notes its size then. readData walks the
 * segments from m_pos, copying memory or seeking and reading the file, so no file is loaded whole.
 */
#include "SegmentedBody.h"

namespace Http {

SegmentedBody::~SegmentedBody() = default;

void SegmentedBody::appendBytes(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return;
    // Consecutive byte appends share one segment: 3 then 4 bytes give one segment of length 7.
    if (!m_segments.empty() && !m_segments.back().file) {
        m_segments.back().bytes.append(bytes);
        m_segments.back().length += bytes.size();
    } else {
        Segment s;
        s.start = m_total;
        s.length = bytes.size();
        s.bytes = bytes;
        m_segments.push_back(std::move(s));
    }
    m_total += bytes.size();
}

Result<void> SegmentedBody::appendFile(const QString& path)
{
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly))
        return Error{QStringLiteral("NSCocoaErrorDomain"), 257,
                     QStringLiteral("The file “%1” couldn’t be opened.").arg(path.section(QLatin1Char('/'), -1))};
    Segment s;
    s.start = m_total;
    // The size is fixed now; bytes the file gains later are not read.
    s.length = file->size();
    s.file = std::move(file);
    m_total += s.length;
    m_segments.push_back(std::move(s));
    return {};
}

QByteArray SegmentedBody::readAllSegments()
{
    if (!isOpen())
        open(QIODevice::ReadOnly);
    seek(0);
    return readAll();
}

bool SegmentedBody::open(OpenMode mode)
{
    if (mode & QIODevice::WriteOnly)
        return false;
    m_pos = 0;
    // Unbuffered keeps QIODevice from reading ahead, so its position and m_pos stay the same.
    return QIODevice::open(mode | QIODevice::Unbuffered);
}

bool SegmentedBody::seek(qint64 pos)
{
    if (pos < 0 || pos > m_total)
        return false;
    m_pos = pos;
    return QIODevice::seek(pos);
}

qint64 SegmentedBody::readData(char* data, qint64 maxSize)
{
    qint64 pos = m_pos;
    qint64 done = 0;
    for (auto& seg : m_segments) {
        if (done >= maxSize)
            break;
        // Skips segments wholly before or after the current position.
        if (pos >= seg.start + seg.length || pos < seg.start)
            continue;
        const qint64 offset = pos - seg.start;
        const qint64 want = std::min(maxSize - done, seg.length - offset);
        qint64 got = 0;
        if (seg.file) {
            // A failed seek or short file read returns what was already copied, and -1 only when
            // nothing was.
            if (!seg.file->seek(offset))
                return done > 0 ? done : -1;
            got = seg.file->read(data + done, want);
            if (got <= 0)
                return done > 0 ? done : -1;
        } else {
            memcpy(data + done, seg.bytes.constData() + offset, size_t(want));
            got = want;
        }
        done += got;
        pos += got;
    }
    m_pos = pos;
    return done;
}

}
