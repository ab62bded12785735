#include "OllamaService.h"

#include "Platform/Http/HttpSession.h"
#include "Platform/Http/JsonDecode.h"
#include "Utilities/SettingsStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cmath>
#include <memory>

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

// One streamed reply line; nothing when the line is not a reply object.
struct GenerateLine {
    std::optional<QString> response;
    std::optional<bool> done;
};
std::optional<GenerateLine> decodeLine(const QByteArray& line)
{
    const auto root = JsonDecode::parse(line);
    if (!root || !root->isObject())
        return std::nullopt;
    try {
        const QJsonObject o = root->toObject();
        (void)JsonDecode::optionalString(o, QStringLiteral("model"));
        (void)JsonDecode::optionalString(o, QStringLiteral("created_at"));
        return GenerateLine{JsonDecode::optionalString(o, QStringLiteral("response")), JsonDecode::optionalBool(o, QStringLiteral("done"))};
    } catch (const JsonDecode::Failure&) {
        return std::nullopt;
    }
}

// The state of one generation, shared by the handlers of its request.
struct Generation {
    std::function<void(const QString&)> onPartial;
    std::function<void(const QString&)> onComplete;
    std::function<void(const Error&)> onError;
    std::function<void(const QString&)> onRawPartial;
    QByteArray pending; // bytes of a line not yet ended
    QString accumulated;
    bool cleaned = false;
    bool finished = false;
    Http::Task* task = nullptr;

    void complete()
    {
        if (finished)
            return;
        finished = true;
        if (onComplete)
            onComplete(OllamaService::cleanHTML(accumulated));
    }
    void fail(const Error& e)
    {
        if (finished)
            return;
        finished = true;
        if (onError)
            onError(e);
    }
    void handleLine(const QByteArray& line)
    {
        if (finished || QString::fromUtf8(line).trimmed().isEmpty())
            return;
        const auto reply = decodeLine(line);
        if (!reply)
            return;
        if (reply->response && !reply->response->isEmpty()) {
            accumulated += *reply->response;
            if (accumulated.size() > OllamaService::maxGeneratedBytes) {
                fail(OllamaService::makeRequestFailed(QStringLiteral("Generated text too long")));
                return;
            }
            if (onRawPartial)
                onRawPartial(accumulated);
            if (!cleaned && accumulated.contains(QLatin1String("</think>"), Qt::CaseInsensitive))
                cleaned = true;
            if (onPartial)
                onPartial(cleaned ? OllamaService::cleanHTML(accumulated) : accumulated);
        }
        if (reply->done.value_or(false))
            complete();
    }
    // Splits at LF, CR or CRLF; a CR at the end of the buffer waits for the next bytes. Only the
    // new bytes are searched for line ends.
    void feed(const QByteArray& bytes)
    {
        qsizetype from = std::max<qsizetype>(0, pending.size() - 1);
        pending.append(bytes);
        qsizetype start = 0;
        const char* data = pending.constData();
        for (qsizetype i = from; i < pending.size() && !finished; ++i) {
            const char c = data[i];
            if (c != '\n' && c != '\r')
                continue;
            if (c == '\r' && i + 1 == pending.size())
                break;
            handleLine(pending.mid(start, i - start));
            if (c == '\r' && data[i + 1] == '\n')
                ++i;
            start = i + 1;
        }
        pending.remove(0, start);
        if (pending.size() > OllamaService::maxGeneratedBytes)
            fail(OllamaService::makeRequestFailed(QStringLiteral("Generated text too long")));
    }
};
}

OllamaService& OllamaService::shared()
{
    static OllamaService* instance = new OllamaService();
    return *instance;
}

OllamaService::OllamaService(QObject* parent)
    : QObject(parent), m_baseURL(SettingsStore::Keys::ollamaBaseURL.defaultValue.toString())
{
}

OllamaService::~OllamaService() = default;

bool OllamaService::updateBaseURLFromSettings()
{
    const QString text = SettingsStore::stringValue(SettingsStore::Keys::ollamaBaseURL);
    const QUrl url(text, QUrl::StrictMode);
    if (!text.startsWith(QLatin1String("http")) || !url.isValid() || url.host().isEmpty())
        return false;
    m_baseURL = url;
    return true;
}

Http::Session& OllamaService::session()
{
    if (!m_session) {
        Http::Session::Configuration config;
        config.maxBodyBytes = 16 << 20;
        m_session = new Http::Session(config, this);
    }
    return *m_session;
}

void OllamaService::listLocalModels(std::function<void(Result<QList<LocalModel>>)> completion)
{
    Http::Request request;
    request.url = appendPath(m_baseURL, QStringLiteral("/api/tags"));
    request.timeoutMs = 60000;
    session().send(request, [completion = std::move(completion)](Result<Http::Response> result) {
        if (!result.ok())
            return completion(result.error());
        const Http::Response& response = result.value();
        if (!response.isSuccess())
            return completion(makeRequestFailed(JsonDecode::utf8Text(response.body).value_or(QStringLiteral("Unknown error"))));
        completion(decodeTags(response.body));
    });
}

void OllamaService::generateHTMLSnippetStreaming(const QString& prompt, const QString& model, std::optional<double> temperature,
                                                 std::optional<QList<QByteArray>> images,
                                                 std::function<void(const QString&)> onPartial,
                                                 std::function<void(const QString&)> onComplete,
                                                 std::function<void(const Error&)> onError,
                                                 std::function<void(const QString&)> onRawPartial)
{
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
    request.timeoutMs = 60000;

    auto generation = std::make_shared<Generation>();
    generation->onPartial = std::move(onPartial);
    generation->onComplete = std::move(onComplete);
    generation->onError = std::move(onError);
    generation->onRawPartial = std::move(onRawPartial);

    Http::Handlers handlers;
    handlers.onHead = [generation](const Http::Response& head) {
        if (!head.isSuccess()) {
            generation->fail(makeRequestFailed(QStringLiteral("HTTP error")));
            return false;
        }
        return true;
    };
    handlers.onData = [generation](const QByteArray& bytes) {
        generation->feed(bytes);
        if (generation->finished && generation->task) {
            Http::Task* task = generation->task;
            generation->task = nullptr;
            task->cancel();
        }
    };
    handlers.onFinished = [generation](Result<Http::Response> result) {
        generation->task = nullptr;
        if (generation->finished)
            return;
        if (!result.ok())
            return generation->fail(result.error());
        if (!result->isSuccess())
            return generation->fail(makeRequestFailed(QStringLiteral("HTTP error")));
        if (!generation->pending.isEmpty()) {
            const QByteArray last = std::exchange(generation->pending, {});
            generation->handleLine(last);
        }
        generation->complete();
    };
    generation->task = session().send(request, std::move(handlers));
}

bool OllamaService::modelSupportsVision(const QString& modelName)
{
    static const char* const fragments[] = {"vision", "llava", "bakllava", "llama3.2-vision", "minicpm-v", "moondream", "gemma3"};
    const QString name = modelName.toLower();
    for (const char* fragment : fragments)
        if (name.contains(QLatin1String(fragment)))
            return true;
    return false;
}

QString OllamaService::cleanHTML(const QString& text)
{
    static const QRegularExpression think(QStringLiteral("<think>[\\s\\S]*?</think>"));
    static const QRegularExpression html(QStringLiteral("</?html[^>]*>"));
    static const QRegularExpression body(QStringLiteral("</?body[^>]*>"));
    QString out = text.trimmed();
    if (out.startsWith(QLatin1String("```"))) {
        out.remove(QStringLiteral("```html"));
        out.remove(QStringLiteral("```HTML"));
        out.remove(QStringLiteral("```"));
    }
    out.remove(think);
    out.remove(html);
    out.remove(body);
    return out.trimmed();
}
