/*
 * Talks to a local model server over HTTP. It lists the installed models from /api/tags and
 * streams a generation from /api/generate into an OllamaStreamParser. A shared Generation object
 * sits between the transfer's handlers and the parser. It paces the parsing across event-loop
 * turns and decides whether the body is the stream or the reason for an HTTP error. The base URL
 * starts at the settings default and changes only when updateBaseURLFromSettings accepts the
 * stored text. The HTTP session is made on first use and owned by the service.
 */
#include "OllamaService.h"

#include "Platform/Http/HttpSession.h"
#include "Platform/Http/JsonDecode.h"
#include "Services/OllamaStream.h"
#include "Utilities/SettingsStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>

#include <cmath>
#include <memory>
#include <optional>

// Every generation's prompt is this text followed directly by the user's prompt, so the request
// comes right after "User request:\n".
const QString OllamaService::instructions = QStringLiteral(
    "You are a UI generator for a desktop wallpaper overlay.\n"
    "\n"
    "STRICT OUTPUT FORMAT:\n"
    "- Output only the snippet to embed, no explanations, no markdown, no code fences, no <think> blocks.\n"
    "- If animations or shared CSS are needed, first emit a single <style>...</style> block containing @keyframes or classes.\n"
    "- Immediately after that, emit exactly one root HTML element (e.g., <div ...> ... </div>) that renders the widget.\n"
    "- The snippet must not include <html>, <head> or <body> wrappers.\n"
    "- Use transparent backgrounds and prefer pointer-events:none unless interactivity is required.\n"
    "\n"
    "User request:\n");

namespace {
QUrl appendPath(QUrl base, const QString& component)
{
    QString path = base.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    base.setPath(path + component);
    return base;
}

// Gives nullopt when `key` is absent, and otherwise a record whose fields are each left empty when
// missing.
std::optional<OllamaService::LocalModelDetails> decodeDetails(const QJsonObject& o, const QString& key)
{
    const auto object = JsonDecode::optionalObject(o, key);
    if (!object)
        return std::nullopt;
    OllamaService::LocalModelDetails d;
    d.format = JsonDecode::optionalString(*object, QStringLiteral("format"));
    d.family = JsonDecode::optionalString(*object, QStringLiteral("family"));
    d.parameterSize = JsonDecode::optionalString(*object, QStringLiteral("parameter_size"));
    d.quantizationLevel = JsonDecode::optionalString(*object, QStringLiteral("quantization_level"));
    return d;
}

// A body that is not a JSON object fails at once. A Failure thrown by a require* helper (for
// example, an entry without a string "name") fails the whole list instead of skipping that entry.
Result<QList<OllamaService::LocalModel>> decodeTags(const QByteArray& body)
{
    const auto root = JsonDecode::parse(body);
    if (!root || !root->isObject())
        return JsonDecode::decodingError();
    try {
        QList<OllamaService::LocalModel> models;
        for (const QJsonValue& item : JsonDecode::requireArray(root->toObject(), QStringLiteral("models"))) {
            const QJsonObject o = JsonDecode::asObject(item);
            OllamaService::LocalModel m;
            m.name = JsonDecode::requireString(o, QStringLiteral("name"));
            m.model = JsonDecode::optionalString(o, QStringLiteral("model"));
            m.modifiedAt = JsonDecode::optionalString(o, QStringLiteral("modified_at"));
            m.size = JsonDecode::optionalInt(o, QStringLiteral("size"));
            m.digest = JsonDecode::optionalString(o, QStringLiteral("digest"));
            m.details = decodeDetails(o, QStringLiteral("details"));
            models.append(std::move(m));
        }
        return models;
    } catch (const JsonDecode::Failure& f) {
        return JsonDecode::decodingError(f);
    }
}

// The reason an unsuccessful reply gives in its body ({"error":"..."}), if any.
QString errorReason(const QByteArray& body)
{
    // Empty for a body that is not a JSON object, or whose "error" is missing or not a string,
    // because QJsonValue::toString gives "" for those.
    const auto root = JsonDecode::parse(body);
    if (!root || !root->isObject())
        return {};
    return root->toObject().value(QStringLiteral("error")).toString().trimmed();
}

// One generation, shared by the handlers of its request.
struct Generation : std::enable_shared_from_this<Generation> {
    // The most body bytes parsed in one turn of the event loop: a server that writes faster than
    // the window's thread reads hands over much in one read, which is parsed a slice at a time
    // so that the window keeps drawing and taking input in between.
    static constexpr qsizetype sliceBytes = 32 * 1024;

    // The parser is capped at maxGeneratedBytes of generated text.
    Generation(OllamaStreamParser::Callbacks callbacks, QObject* context)
        : parser(std::move(callbacks), OllamaService::maxGeneratedBytes), context(context)
    {
    }
    OllamaStreamParser parser;
    QPointer<QObject> context; // the service: nothing is parsed after it is gone
    bool unsuccessful = false; // the status was not 2xx: the body holds the reason
    QByteArray errorBody;
    // The running transfer. It is set to null when the transfer ends or is cancelled, so cancel()
    // is called at most once.
    Http::Task* task = nullptr;
    // Parsing moves backlogAt forward instead of removing bytes from the front, so each slice
    // avoids shifting what remains; both are reset once everything is parsed.
    QByteArray backlog; // body bytes not parsed yet, from backlogAt on
    qsizetype backlogAt = 0;
    // While a slice is queued, new bytes are only appended and the transfer's end waits, so bytes
    // are parsed in arrival order and the end is reported only after the backlog.
    bool sliceScheduled = false;
    std::optional<Result<Http::Response>> ended; // the transfer's end, taken once the backlog is parsed

    // For example, the body {"error":"model not found"} gives "HTTP error: model not found", and
    // an empty or non-JSON body gives "HTTP error".
    void failUnsuccessful()
    {
        const QString reason = errorReason(errorBody);
        parser.fail(makeRequestFailed(reason.isEmpty() ? QStringLiteral("HTTP error") : QStringLiteral("HTTP error: ") + reason));
    }
    static Error makeRequestFailed(const QString& message) { return OllamaService::makeRequestFailed(message); }

    // Parses at once when no slice is queued; otherwise the queued slice reaches these bytes
    // later.
    void received(const QByteArray& bytes)
    {
        backlog.append(bytes);
        if (!sliceScheduled)
            parseSlice();
    }
    // The task is set to null first because the transfer is over and must not be cancelled later
    // by parseSlice.
    void transferEnded(Result<Http::Response> result)
    {
        task = nullptr;
        ended = std::move(result);
        if (!sliceScheduled)
            finishTransfer();
    }

private:
    // For example, 100 KiB arriving in one read is parsed as 32768, 32768, 32768 and 4096 bytes
    // over four turns of the event loop.
    void parseSlice()
    {
        sliceScheduled = false;
        const qsizetype size = std::min(sliceBytes, backlog.size() - backlogAt);
        parser.feed(backlog.sliced(backlogAt, size));
        backlogAt += size;
        // Once the parser has finished, whether complete or failed, the rest of the body is
        // dropped and the transfer is cancelled, since nothing more will be read.
        if (parser.finished()) {
            backlog.clear();
            backlogAt = 0;
            if (task)
                std::exchange(task, nullptr)->cancel();
            return;
        }
        if (backlogAt < backlog.size()) {
            // With the service gone, parsing stops and no further callback is made.
            if (!context)
                return;
            sliceScheduled = true;
            // The lambda holds a shared pointer to the Generation, keeping it alive until the
            // slice runs. The timer is bound to the service, so the slice is dropped if the
            // service is destroyed first.
            QTimer::singleShot(0, context, [self = shared_from_this()] { self->parseSlice(); });
            return;
        }
        backlog.clear();
        backlogAt = 0;
        // The transfer ended while slices were still queued; it is reported now that the backlog
        // is empty.
        if (ended)
            finishTransfer();
    }
    // Requires `ended` to be set. The checks run in order: an already finished parser gets nothing
    // more, a non-2xx status (from the head or the final response) fails with the body's reason, a
    // transport error fails with its own error, and otherwise the stream is finished.
    void finishTransfer()
    {
        if (parser.finished())
            return;
        const Result<Http::Response>& result = *ended;
        if (unsuccessful || (result.ok() && !result->isSuccess()))
            return failUnsuccessful();
        if (!result.ok())
            return parser.fail(result.error());
        parser.finishStream();
    }
};
}

// Made on first use, with no parent, and never deleted, so it lives until the program ends.
OllamaService& OllamaService::shared()
{
    static OllamaService* instance = new OllamaService();
    return *instance;
}

// The stored setting is not read here; only updateBaseURLFromSettings reads it.
OllamaService::OllamaService(QObject* parent)
    : QObject(parent), m_baseURL(SettingsStore::Keys::ollamaBaseURL.defaultValue.toString())
{
}

OllamaService::~OllamaService() = default;

bool OllamaService::updateBaseURLFromSettings()
{
    const QString text = SettingsStore::stringValue(SettingsStore::Keys::ollamaBaseURL);
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme();
    if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || !url.isValid() || url.host().isEmpty())
        return false;
    m_baseURL = url;
    return true;
}

// The session is a child of the service, and its bodies are capped at 16 MiB (16 << 20).
Http::Session& OllamaService::session()
{
    if (!m_session) {
        Http::Session::Configuration config;
        config.maxBodyBytes = 16 << 20;
        m_session = new Http::Session(config, this);
    }
    return *m_session;
}

// The completion runs once, from the session's callback. A transport error is passed on as is; a
// non-2xx reply fails with its body as text, or "Unknown error" when utf8Text gives none.
void OllamaService::listLocalModels(std::function<void(Result<QList<LocalModel>>)> completion)
{
    Http::Request request;
    request.url = appendPath(m_baseURL, QStringLiteral("/api/tags"));
    request.timeoutMs = m_requestTimeoutMs;
    session().send(request, [completion = std::move(completion)](Result<Http::Response> result) {
        if (!result.ok())
            return completion(result.error());
        const Http::Response& response = result.value();
        if (!response.isSuccess())
            return completion(makeRequestFailed(JsonDecode::utf8Text(response.body).value_or(QStringLiteral("Unknown error"))));
        completion(decodeTags(response.body));
    });
}

// The callbacks move into the parser, which calls them as the stream is parsed.
void OllamaService::generateHTMLSnippetStreaming(const QString& prompt, const QString& model, std::optional<double> temperature,
                                                 std::optional<QList<QByteArray>> images,
                                                 std::function<void(const QString&)> onPartial,
                                                 std::function<void(const QString&)> onComplete,
                                                 std::function<void(const Error&)> onError,
                                                 std::function<void(const QString&)> onRawPartial)
{
    // JSON cannot carry NaN or infinity, so such a temperature fails at once through onError and
    // no request is sent.
    if (temperature && !std::isfinite(*temperature)) {
        if (onError)
            onError(Error{QStringLiteral("EncodingError"), 0,
                          QString::fromUtf8("The data couldn’t be written because it isn’t in the correct format.")});
        return;
    }
    QJsonObject options;
    if (temperature)
        options.insert(QStringLiteral("temperature"), *temperature);
    QJsonObject body{{QStringLiteral("model"), model},
                     {QStringLiteral("prompt"), instructions + prompt},
                     {QStringLiteral("stream"), true},
                     {QStringLiteral("options"), options}};
    // Each image is sent as a base64 string, in the order given.
    if (images) {
        QJsonArray encoded;
        for (const QByteArray& image : *images)
            encoded.append(QString::fromLatin1(image.toBase64()));
        body.insert(QStringLiteral("images"), encoded);
    }

    Http::Request request;
    request.method = "POST";
    request.url = appendPath(m_baseURL, QStringLiteral("/api/generate"));
    request.setHeader("Content-Type", "application/json");
    request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    request.timeoutMs = m_requestTimeoutMs;

    auto generation = std::make_shared<Generation>(
        OllamaStreamParser::Callbacks{std::move(onPartial), std::move(onComplete), std::move(onError), std::move(onRawPartial)}, this);

    // An unsuccessful reply's body is read (up to a small size) for the reason it gives.
    constexpr qsizetype maxErrorBody = 64 * 1024;
    Http::Handlers handlers;
    // The status decides whether the body that follows is the generation stream or the reason for
    // an error.
    handlers.onHead = [generation](const Http::Response& head) {
        generation->unsuccessful = !head.isSuccess();
        return true;
    };
    // An error body is kept up to 64 KiB. When that cap is reached, the generation fails with what
    // was read and the transfer is cancelled; a shorter body is read in full and turned into the
    // reason by finishTransfer.
    handlers.onData = [generation](const QByteArray& bytes) {
        if (generation->unsuccessful) {
            generation->errorBody.append(bytes.left(maxErrorBody - generation->errorBody.size()));
            if (generation->errorBody.size() >= maxErrorBody && generation->task) {
                generation->failUnsuccessful();
                std::exchange(generation->task, nullptr)->cancel();
            }
            return;
        }
        generation->received(bytes);
    };
    handlers.onFinished = [generation](Result<Http::Response> result) { generation->transferEnded(std::move(result)); };
    // The task is kept so that parseSlice or onData can cancel it.
    generation->task = session().send(request, std::move(handlers));
}

// A case-insensitive substring match. For example, "LLaVA:13b" contains "llava" and gives true,
// while "llama3.2" matches no fragment and gives false.
bool OllamaService::modelSupportsVision(const QString& modelName)
{
    static const char* const fragments[] = {"vision", "llava", "bakllava", "llama3.2-vision", "minicpm-v", "moondream", "gemma3"};
    const QString name = modelName.toLower();
    for (const char* fragment : fragments)
        if (name.contains(QLatin1String(fragment)))
            return true;
    return false;
}

QString OllamaService::cleanHTML(const QString& text) { return OllamaTextCleaner::clean(text); }
