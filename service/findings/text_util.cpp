/*
 * Trims, recases and cuts text, and writes doubles as text. The functions keep no state and return
 * new strings. The sentence cutter relies on the trimming function to find blank pieces.
 * Characters are passed to the cctype calls as unsigned char, since a negative char is undefined
 * there.
 */
#include "findings/text_util.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

std::string trimmed(std::string_view text) {
    auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return std::string(text);
}

std::string lowerCase(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

std::string capitalised(std::string_view text) {
    std::string out(text);
    if (!out.empty()) out[0] = char(std::toupper(static_cast<unsigned char>(out[0])));
    return out;
}

std::vector<std::string> sentencesOf(std::string_view text) {
    std::vector<std::string> sentences;
    std::string current;
    auto flush = [&] {
        auto piece = trimmed(current);
        if (!piece.empty()) sentences.push_back(std::move(piece));
        current.clear();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // In "12.4 cm. Normal" the first point has a digit on both sides and stays; the second
        // cuts, giving "12.4 cm" and "Normal".
        const bool decimalPoint = c == '.' && i > 0 && i + 1 < text.size() &&
                                  std::isdigit(static_cast<unsigned char>(text[i - 1])) &&
                                  std::isdigit(static_cast<unsigned char>(text[i + 1]));
        if ((c == '.' && !decimalPoint) || c == '!' || c == '?' || c == '\n' || c == '\r') {
            flush();
        } else {
            current += c;
        }
    }
    // Keeps a last sentence that has no end mark.
    flush();
    return sentences;
}

std::string numberText(double value) {
    // The bound keeps the cast well inside long long. Fractions, larger values, infinities and NaN
    // go to to_chars, which writes no terminating zero, hence the pointer pair below.
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15) {
        return std::to_string(static_cast<long long>(value));
    }
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}
