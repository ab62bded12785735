#pragma once
#include "Platform/Error.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace Http {
class Session;
}

// The client of a local Ollama language-model server: its installed models, the streamed
// generation of an HTML overlay snippet, the cleaning of that snippet and the vision test.
//
// Calling convention (shared by the online clients): use the client on the main thread; every
// asynchronous operation returns at once and later calls its callbacks on the main thread, never
// before the call has returned (except where a function says otherwise).
class OllamaService : public QObject {
    Q_OBJECT
public:
    // The error of a failed request; its description is the message unchanged.
    static inline const QString ErrorDomain = QStringLiteral("OllamaService.OllamaError");
    enum OllamaError { requestFailed = 0 };
    static Error makeRequestFailed(const QString& message) { return Error{ErrorDomain, requestFailed, message}; }

    struct LocalModelDetails {
        std::optional<QString> format;
        std::optional<QString> family;
        std::optional<QString> parameterSize;
        std::optional<QString> quantizationLevel;
        bool operator==(const LocalModelDetails&) const = default;
    };
    struct LocalModel {
        QString name;
        std::optional<QString> model;
        std::optional<QString> modifiedAt;
        std::optional<qint64> size;
        std::optional<QString> digest;
        std::optional<LocalModelDetails> details;
        const QString& id() const { return name; }
        bool operator==(const LocalModel&) const = default;
    };

    // The fixed instructions put before every prompt.
    static const QString instructions;

    static OllamaService& shared();
    explicit OllamaService(QObject* parent = nullptr);
    ~OllamaService() override;

    // The server's address; requests append "/api/tags" or "/api/generate" to it.
    QUrl baseURL() const { return m_baseURL; }
    void setBaseURL(const QUrl& url) { m_baseURL = url; }
    // Takes the address from "settings.ollama.baseURL" when that text is an http(s) URL; an
    // invalid text leaves the current address in place. Returns whether it was taken.
    bool updateBaseURLFromSettings();

    // The longest silence of the server, in milliseconds, before a request fails with "The request
    // timed out." (60 s). A generation that keeps writing is never timed out as a whole.
    int requestTimeoutMs() const { return m_requestTimeoutMs; }
    void setRequestTimeoutMs(int ms) { m_requestTimeoutMs = ms; }

    // The installed models in the server's order, or the transport error, requestFailed with the
    // body text ("Unknown error" when it is not UTF-8), or a decoding error.
    void listLocalModels(std::function<void(Result<QList<LocalModel>>)> completion);

    // Starts a generation and returns. onPartial and onRawPartial get the whole text so far as it
    // arrives (lines that arrive together are reported together, at most 32 KB of the reply per
    // turn of the event loop); then exactly one of onComplete (the cleaned snippet) and onError is called, once.
    // Only a reply that says it is done completes: one whose body ends before that was cut short
    // and fails (OllamaStreamParser::endedEarly), as does a server silent for requestTimeoutMs.
    // A temperature that is not finite calls onError before this function returns.
    void generateHTMLSnippetStreaming(const QString& prompt, const QString& model, std::optional<double> temperature,
                                      std::optional<QList<QByteArray>> images, std::function<void(const QString&)> onPartial,
                                      std::function<void(const QString&)> onComplete, std::function<void(const Error&)> onError,
                                      std::function<void(const QString&)> onRawPartial = {});

    // True when the model's name says it takes images.
    static bool modelSupportsVision(const QString& modelName);
    // The embeddable snippet from generated text: code fences, think blocks and html/body tags gone.
    static QString cleanHTML(const QString& text);

    // Generated text beyond this many bytes ends a generation with an error (a server that never
    // stops writing).
    static constexpr qsizetype maxGeneratedBytes = 2 << 20;

private:
    Http::Session& session();

    QUrl m_baseURL;
    int m_requestTimeoutMs = 60000;
    Http::Session* m_session = nullptr;
};
