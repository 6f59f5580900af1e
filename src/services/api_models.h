#pragma once
// What the reporting service answers, as the program uses it: the report body, the service's
// template selection and the results of the audio-to-report and regeneration calls.
//
// Parsing follows one rule throughout: a member that is absent or null takes its default, a member
// of the right JSON type is taken, and a member of any other type fails with
// nlohmann::json::type_error; the calling services turn it into an ApiError (readAnswer).

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>

namespace corvanta {

// An integer read leniently: a JSON integer as it is, another number truncated towards zero, a text
// holding a decimal integer (blanks around it allowed); anything else gives none.
std::optional<int64_t> lenientInteger(const nlohmann::ordered_json& value);

struct ReportBody {
    QString title;
    QString status = QStringLiteral("draft");
    nlohmann::ordered_json sections = nlohmann::ordered_json::object();
    QString renderedText;

    static ReportBody fromJson(const nlohmann::ordered_json& object);
    // {"title", "status", "sections", "rendered_text"}.
    nlohmann::ordered_json toJson() const;

    bool operator==(const ReportBody&) const = default;
};

// The service's choice of template. Its "id" and "name" are not kept: a report uses the template
// the program asked for.
struct TemplateSelection {
    QString selectionReason;
    double confidence = 0.0;
    bool manualReviewRequired = false;

    static TemplateSelection fromJson(const nlohmann::ordered_json& object);

    bool operator==(const TemplateSelection&) const = default;
};

struct PipelineResult {
    QString transcript;
    nlohmann::ordered_json extractedFindings = nlohmann::ordered_json::object();
    TemplateSelection templateSelection;
    ReportBody report;
    QStringList warnings;  // the text entries only, in order
    bool manualReviewRequired = false;

    // From the answer of the audio-to-report call; null (an empty body) counts as {}.
    static PipelineResult fromJson(const nlohmann::ordered_json& body);
};

struct RegenerateResult {
    TemplateSelection templateSelection;
    ReportBody report;
    QStringList warnings;
    bool manualReviewRequired = false;

    static RegenerateResult fromJson(const nlohmann::ordered_json& body);
};

namespace api_json {
// The answer's body as an object: null gives {}, anything but an object is a type error.
nlohmann::ordered_json objectBody(const nlohmann::ordered_json& body);
// The extraction call's answer: an object holding a "findings" object; without it the answer is an
// out-of-range error, never an empty set of findings.
nlohmann::ordered_json extractionBody(const nlohmann::ordered_json& body);
}  // namespace api_json

}  // namespace corvanta
