#include "extraction_score.h"

#include "findings/findings_extractor.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>

namespace corvanta {

namespace {

// path → value, one entry per leaf.
void flatten(const Json& value, const std::string& path, std::map<std::string, Json>& out) {
    const bool leaf = !value.is_structured() || (value.is_object() && value.contains("weeks"));
    if (leaf) {
        out[path] = value;
        return;
    }
    if (value.is_object()) {
        for (const auto& [key, member] : value.items()) flatten(member, path.empty() ? key : path + "/" + key, out);
    } else {
        for (std::size_t i = 0; i < value.size(); ++i) flatten(value[i], path + "/" + std::to_string(i), out);
    }
}

std::string normalised(std::string text) {
    while (!text.empty() && (std::isspace(static_cast<unsigned char>(text.back())) || text.back() == '.')) text.pop_back();
    std::size_t start = 0;
    while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
    text = text.substr(start);
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

bool same(const Json& expected, const Json& extracted) {
    if (expected.is_number() && extracted.is_number()) {
        return std::fabs(expected.get<double>() - extracted.get<double>()) < 1e-6;
    }
    if (expected.is_string() && extracted.is_string()) {
        return normalised(expected.get<std::string>()) == normalised(extracted.get<std::string>());
    }
    if (expected.is_object() && extracted.is_object()) {
        if (expected.size() != extracted.size()) return false;
        for (const auto& [key, member] : expected.items()) {
            if (!extracted.contains(key) || !same(member, extracted[key])) return false;
        }
        return true;
    }
    return expected == extracted;
}

double ratio(int part, int whole) {
    return whole == 0 ? 1.0 : double(part) / double(whole);
}

Json readJsonFile(const std::filesystem::path& path) {
    std::ifstream file(path);
    if (!file) throw std::runtime_error("cannot read " + path.string());
    auto json = Json::parse(file, nullptr, false);
    if (json.is_discarded()) throw std::runtime_error(path.string() + " is not valid JSON");
    return json;
}

}  // namespace

double FieldScore::precision() const {
    return ratio(truePositives, truePositives + falsePositives);
}

double FieldScore::recall() const {
    return ratio(truePositives, truePositives + falseNegatives);
}

double FieldScore::f1() const {
    const double p = precision();
    const double r = recall();
    return p + r == 0 ? 0.0 : 2 * p * r / (p + r);
}

FieldScore& FieldScore::operator+=(const FieldScore& other) {
    truePositives += other.truePositives;
    falsePositives += other.falsePositives;
    falseNegatives += other.falseNegatives;
    return *this;
}

std::vector<TemplateScore> scoreDictations(const std::string& fixturesDir) {
    const auto folder = std::filesystem::path(fixturesDir) / "dictations";
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == ".json") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());

    std::vector<TemplateScore> scores;
    for (const auto& path : files) {
        const Json fixture = readJsonFile(path);
        if (!fixture.contains("template") || !fixture.contains("dictations") || !fixture["dictations"].is_array()) {
            throw std::runtime_error(path.string() + " needs \"template\" and a list of \"dictations\"");
        }
        TemplateScore score;
        score.templateId = fixture["template"].get<std::string>();
        for (const auto& dictation : fixture["dictations"]) {
            const auto id = dictation.value("id", std::string("?"));
            std::map<std::string, Json> expected;
            std::map<std::string, Json> extracted;
            flatten(dictation.at("findings"), "", expected);
            flatten(extractFindings(dictation.at("transcript").get<std::string>()).findings, "", extracted);
            ++score.dictations;
            for (const auto& [leaf, value] : expected) {
                const auto it = extracted.find(leaf);
                if (it != extracted.end() && same(value, it->second)) {
                    ++score.score.truePositives;
                    continue;
                }
                ++score.score.falseNegatives;
                if (it != extracted.end()) ++score.score.falsePositives;
                score.mismatches.push_back({id, leaf, value.dump(), it != extracted.end() ? it->second.dump() : "—"});
            }
            for (const auto& [leaf, value] : extracted) {
                if (expected.count(leaf)) continue;
                ++score.score.falsePositives;
                score.mismatches.push_back({id, leaf, "—", value.dump()});
            }
        }
        scores.push_back(std::move(score));
    }
    return scores;
}

}  // namespace corvanta
