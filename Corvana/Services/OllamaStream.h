#pragma once
// The reading side of a streamed Ollama generation: the reply's lines, the text accumulated from
// them, and the cleaned snippet kept up to date piece by piece. Every step costs time in
// proportion to the new bytes only, so a long reply of many small pieces stays linear.
#include "Platform/Error.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <functional>
#include <memory>
#include <vector>

// cleanHTML (see OllamaService) of a text that grows at its end: append() pieces, and text() is
// always the cleaned whole text so far, exactly as cleaning it in one go would give.
class OllamaTextCleaner {
public:
    OllamaTextCleaner();
    ~OllamaTextCleaner();
    OllamaTextCleaner(const OllamaTextCleaner&) = delete;
    OllamaTextCleaner& operator=(const OllamaTextCleaner&) = delete;

    void append(QStringView piece);
    // The cleaned text so far; valid until the next call.
    const QString& text();

    // One text cleaned in one go.
    static QString clean(QStringView text);

    struct Stage;
    class Chain;

private:
    // Text before the fence check: the first three characters after leading white space decide
    // whether code fences are removed.
    QString m_head;
    bool m_started = false, m_decided = false;
    std::unique_ptr<Chain> m_chain; // fences (when decided so), think, html, body, trim
    QString m_out;                  // the cleaned text last given
    // Which outputs m_out is made of, in order, and how much of each (then the held-back rest).
    struct PartRecord {
        quint64 chain;
        qsizetype size;
    };
    std::vector<PartRecord> m_parts;
    bool m_previewValid = false;

    void decide(bool fences);
};

// Splits a generation's reply into lines and turns them into calls, as the service describes:
// onRawPartial and onPartial once per feed() whose lines brought text (the whole text so far, so a
// read of many lines costs one update, not one per line), then onComplete once, or onError once;
// the text of the lines read before either is reported first.
class OllamaStreamParser {
public:
    struct Callbacks {
        std::function<void(const QString&)> onPartial;
        std::function<void(const QString&)> onComplete;
        std::function<void(const Error&)> onError;
        std::function<void(const QString&)> onRawPartial;
    };
    explicit OllamaStreamParser(Callbacks callbacks, qsizetype maxTextBytes);

    // The error of a reply whose body ends before a line says it is done.
    static Error endedEarly();

    // Bytes of the body as they arrive.
    void feed(const QByteArray& bytes);
    // The body ended: a last unterminated line counts. A reply that has said it is done by then
    // has completed; any other was cut short and fails with endedEarly's error.
    void finishStream();
    void fail(const Error& error);
    bool finished() const { return m_finished; }
    const QString& accumulated() const { return m_accumulated; }

private:
    void handleLine(QByteArrayView line);
    void report(); // the partial calls, when text came since the last ones
    void complete();

    Callbacks m_callbacks;
    qsizetype m_maxTextBytes;
    QByteArray m_pending; // bytes of a line not yet ended
    QString m_accumulated;
    OllamaTextCleaner m_cleaner;
    bool m_cleaned = false;
    bool m_grew = false; // text came that no partial call has reported yet
    bool m_finished = false;
};
