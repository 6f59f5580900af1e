#include "services/pipeline_service.h"

#include "services/api_error.h"
#include "services/audio_store.h"
#include "service_wire.h"

#include <QFileInfo>

namespace corvanta {

FormFile PipelineService::multipart(const QString& audioPath) const {
    FormFile file;
    file.fileName = AudioStore::fileName(audioPath);
    file.contentType = mediaTypeFor(AudioStore::extensionOf(audioPath));
    if (AudioStore::isWebRef(audioPath)) {
        file.bytes = audio_.readBytes(audioPath);
    } else {
        // Only checked here; the client opens the file for each send and streams it from disk.
        if (audioPath.isEmpty() || !QFileInfo(audioPath).isFile()) throw AudioMissing(audioPath);
        file.path = audioPath;
    }
    return file;
}

std::optional<QString> PipelineService::mediaTypeFor(const QString& extension) {
    if (extension == QLatin1String("m4a") || extension == QLatin1String("mp4") || extension == QLatin1String("aac"))
        return QStringLiteral("audio/mp4");
    if (extension == QLatin1String("webm")) return QStringLiteral("audio/webm");
    if (extension == QLatin1String("wav")) return QStringLiteral("audio/wav");
    if (extension == QLatin1String("ogg") || extension == QLatin1String("opus")) return QStringLiteral("audio/ogg");
    if (extension == QLatin1String("mp3")) return QStringLiteral("audio/mpeg");
    return std::nullopt;
}

QCoro::Task<PipelineResult> PipelineService::audioToReport(QString audioPath, QString caseId,
                                                           std::optional<QString> scanTypeHint,
                                                           std::optional<TemplateId> templateOverride) {
    const FormFile file = multipart(audioPath);

    // Text parts first, then the file; a part without a value is left out, never sent empty.
    QList<FormField> fields;
    fields.append({QString::fromLatin1(wire::part::language), QStringLiteral("en")});
    if (scanTypeHint) fields.append({QString::fromLatin1(wire::part::scanTypeHint), *scanTypeHint});
    fields.append({QString::fromLatin1(wire::part::caseId), caseId});
    if (templateOverride) fields.append({QString::fromLatin1(wire::part::templateOverride), templateOverride->apiId()});
    fields.append({QString::fromLatin1(wire::part::file), file});

    std::optional<ApiResponse> response;
    try {
        response = co_await client_.postMultipart(QString::fromLatin1(wire::path::audioToReport), fields);
    } catch (const TransportFailure& failure) {
        throw ApiError::fromFailure(failure);
    }
    co_return readAnswer(*response, [](const nlohmann::ordered_json& data) { return PipelineResult::fromJson(data); });
}

}  // namespace corvanta
