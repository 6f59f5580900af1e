#pragma once
// The first step of reading a dictation: its text as a list of tokens.
//
// Words are lower-cased and split at hyphens ("crown-rump" is "crown", "rump"; "twenty-four" is
// "twenty", "four"), contractions are opened ("isn't" is "is", "not"; "cannot" is "can", "not"),
// numbers written in digits are one token each ("12.4", "1,200", "15th"), and a date written in
// digits ("14/03/2026", "2026-03-14") is one token. Letters spelled with points ("B.P.D.") make one
// word. Sentence ends (". ! ?" and line breaks) and clause marks (", ; : ( ) -") are tokens of their
// own, so that the rules can keep a statement inside its sentence.
//
// One pass over the text, no backtracking: the cost grows with the length of the text and nothing
// else, whatever the text holds.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct Token {
    enum class Kind {
        word,         // text: the word in lower case
        number,       // text: the digits as written; value; decimal; ordinal ("15th")
        writtenDate,  // parts: the three numbers in the order written; text as written
        clauseMark,   // text: "," ";" ":" "(" ")" "-"
        sentenceEnd,  // text: "." "!" "?" or "\n"
    };
    Kind kind = Kind::word;
    std::string text;
    double value = 0;          // numbers
    bool decimal = false;      // numbers written with a decimal point
    bool ordinal = false;      // numbers written with st/nd/rd/th
    int parts[3] = {0, 0, 0};  // written dates
    int partDigits[3] = {0, 0, 0};
    // Where the token came from in the text, in bytes: [begin, end).
    std::size_t begin = 0;
    std::size_t end = 0;

    bool isWord() const { return kind == Kind::word; }
    bool isWord(std::string_view w) const { return kind == Kind::word && text == w; }
    bool isBoundary() const { return kind == Kind::clauseMark || kind == Kind::sentenceEnd; }
};

using Tokens = std::vector<Token>;

Tokens tokenize(std::string_view text);

// A run of tokens [begin, end).
struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool empty() const { return begin >= end; }
};

// The sentences of the token list, sentence ends left out; empty sentences are dropped.
std::vector<Span> sentenceSpans(const Tokens& tokens);
