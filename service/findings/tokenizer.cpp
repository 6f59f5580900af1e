/*
 * Walks the text byte by byte, turns it into tokens, and groups tokens into sentences. One
 * position, at_, drives the walk: step looks at the byte there and skips it, pushes a mark or
 * hands over to the number, word or mark reader, which leaves at_ just after what it consumed.
 * Every branch moves at_ forward, and that is what ends the loop in run. Tokens own their text and
 * record the byte range they came from. Sentences are index ranges into the token list, so they
 * mean something only together with that list.
 */
#include "findings/tokenizer.h"

#include <cstdlib>

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Changes ASCII capitals only and ignores the locale, so the bytes of a multi-byte UTF-8 letter
// pass through intact.
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// Needs at <= text.size(), because substr throws beyond that. Close to the end substr returns a
// shorter piece, which simply compares unequal, so callers need not check the remaining length.
bool startsWith(std::string_view text, std::size_t at, std::string_view what) {
    return text.substr(at, what.size()) == what;
}

// Three-byte UTF-8 punctuation that speech engines and word processors write.
constexpr std::string_view enDash = "\xE2\x80\x93";
constexpr std::string_view emDash = "\xE2\x80\x94";
constexpr std::string_view leftQuote = "\xE2\x80\x98";
constexpr std::string_view rightQuote = "\xE2\x80\x99";  // also the curly apostrophe
constexpr std::string_view ellipsis = "\xE2\x80\xA6";
// Two bytes long, unlike the marks above; step has to advance by 2 for it and by 3 for the others.
constexpr std::string_view noBreakSpace = "\xC2\xA0";

// Bytes that belong to a word: ASCII letters and anything outside ASCII (accented letters), apart
// from the punctuation above, which the main loop takes first.
bool isWordByte(std::string_view text, std::size_t at) {
    const char c = text[at];
    if (isAsciiLetter(c)) return true;
    // Digits and ASCII symbols end a word, so "w12" becomes the word "w" and the number 12.
    if (static_cast<unsigned char>(c) < 0x80) return false;
    for (auto punctuation : {enDash, emDash, leftQuote, rightQuote, ellipsis, noBreakSpace}) {
        if (startsWith(text, at, punctuation)) return false;
    }
    return true;
}

// Length of an apostrophe at `at` ("'" or the curly one), or 0.
std::size_t apostropheAt(std::string_view text, std::size_t at) {
    if (at < text.size() && text[at] == '\'') return 1;
    if (startsWith(text, at, rightQuote)) return rightQuote.size();
    return 0;
}

// Words after which a point does not end the sentence.
bool isAbbreviation(const std::string& word) {
    // Expects a lower-case word without points. "e.g." does not get this far, since readWord joins
    // spelled letters first; the entry "eg" serves "eg.".
    for (const char* a : {"approx", "dr", "mr", "mrs", "ms", "vs", "etc", "eg", "ie", "cf", "wk", "wks"}) {
        if (word == a) return true;
    }
    return false;
}

class Tokenizer {
public:
    explicit Tokenizer(std::string_view text) : text_(text) {}

    // Call once per object: the token list is moved out and at_ stays at the end of the text.
    Tokens run() {
        while (at_ < text_.size()) step();
        return std::move(tokens_);
    }

private:
    void push(Token::Kind kind, std::string text, std::size_t begin, std::size_t end) {
        Token token;
        token.kind = kind;
        token.text = std::move(text);
        token.begin = begin;
        token.end = end;
        tokens_.push_back(std::move(token));
    }

    void step() {
        const char c = text_[at_];
        if (c == ' ' || c == '\t' || c == '\f' || c == '\v' || c == '"') {
            ++at_;
        } else if (c == '\n' || c == '\r') {
            // "\r\n" gives two of these in a row; sentenceSpans drops the empty sentence between
            // them.
            push(Token::Kind::sentenceEnd, "\n", at_, at_ + 1);
            ++at_;
        } else if (startsWith(text_, at_, noBreakSpace) || startsWith(text_, at_, leftQuote) ||
                   startsWith(text_, at_, "\xE2\x80\x9C") || startsWith(text_, at_, "\xE2\x80\x9D")) {
            at_ += startsWith(text_, at_, noBreakSpace) ? 2 : 3;
        } else if (startsWith(text_, at_, enDash) || startsWith(text_, at_, emDash)) {
            push(Token::Kind::clauseMark, "-", at_, at_ + 3);
            at_ += 3;
        } else if (startsWith(text_, at_, ellipsis)) {
            push(Token::Kind::sentenceEnd, ".", at_, at_ + 3);
            at_ += 3;
        } else if (isDigit(c)) {
            readNumber();
        } else if (c == '.' && at_ + 1 < text_.size() && isDigit(text_[at_ + 1]) &&
                   (at_ == 0 || !isDigit(text_[at_ - 1]))) {
            // The branch requires that no digit stands before the point; a point left over right
            // after a number goes to readMark as a sentence end.
            readNumber();  // ".5 cm"
        } else if (isWordByte(text_, at_)) {
            readWord();
        } else {
            readMark(c);
        }
    }

    void readMark(char c) {
        const std::size_t begin = at_++;
        switch (c) {
        case '.':
        case '!':
        case '?': push(Token::Kind::sentenceEnd, std::string(1, c), begin, at_); break;
        case ',':
        case ';':
        case ':':
        case '(':
        case ')': push(Token::Kind::clauseMark, std::string(1, c), begin, at_); break;
        case '[': push(Token::Kind::clauseMark, "(", begin, at_); break;
        case ']': push(Token::Kind::clauseMark, ")", begin, at_); break;
        case '-': {
            // A dash between spaces separates clauses; a hyphen inside "3-vessel" only separates words.
            const bool spaced = begin == 0 || text_[begin - 1] == ' ' || at_ >= text_.size() || text_[at_] == ' ';
            // One space on either side, or the edge of the text, is enough. Without one no token
            // is pushed, and the words on both sides simply follow each other.
            if (spaced) push(Token::Kind::clauseMark, "-", begin, at_);
            break;
        }
        case '+': push(Token::Kind::word, "plus", begin, at_); break;
        case '&': push(Token::Kind::word, "and", begin, at_); break;
        case '%': push(Token::Kind::word, "percent", begin, at_); break;
        case '=': push(Token::Kind::word, "equals", begin, at_); break;
        // The slashes of a written date are consumed by readWrittenDate, so this sees the others:
        // "120/80" becomes 120, "per", 80.
        case '/': push(Token::Kind::word, "per", begin, at_); break;
        default: break;  // other symbols say nothing the rules read
        }
    }

    // Returns `from` itself when no digit stands there; callers use that to detect an empty group.
    std::size_t digitsFrom(std::size_t from) const {
        std::size_t end = from;
        while (end < text_.size() && isDigit(text_[end])) ++end;
        return end;
    }

    // "14/03/2026", "3.10.26", "2026-03-14": three groups of digits with the same separator.
    bool readWrittenDate(std::size_t begin, std::size_t firstEnd) {
        // Nothing is pushed and at_ does not move until every check has passed, so after a false
        // return readNumber can read the same digits as a plain number.
        const char separator = firstEnd < text_.size() ? text_[firstEnd] : '\0';
        if (separator != '/' && separator != '.' && separator != '-') return false;
        const std::size_t secondEnd = digitsFrom(firstEnd + 1);
        if (secondEnd == firstEnd + 1 || secondEnd >= text_.size() || text_[secondEnd] != separator) return false;
        const std::size_t thirdEnd = digitsFrom(secondEnd + 1);
        if (thirdEnd == secondEnd + 1) return false;
        if (thirdEnd < text_.size() && (isDigit(text_[thirdEnd]) || isAsciiLetter(text_[thirdEnd]))) return false;
        const int lengths[3] = {int(firstEnd - begin), int(secondEnd - firstEnd - 1), int(thirdEnd - secondEnd - 1)};
        // Only group lengths are checked, not calendar ranges. "2026-03-14" has lengths 4, 2, 2
        // and "3.10.26" has 1, 2, 2, so both pass; "1.2.3" ends in a single digit and fails.
        const bool yearFirst = lengths[0] == 4 && lengths[1] <= 2 && lengths[2] <= 2;
        const bool yearLast = lengths[0] <= 2 && lengths[1] <= 2 && (lengths[2] == 2 || lengths[2] == 4);
        if (!yearFirst && !yearLast) return false;

        Token token;
        token.kind = Token::Kind::writtenDate;
        token.text = std::string(text_.substr(begin, thirdEnd - begin));
        token.begin = begin;
        token.end = thirdEnd;
        const std::size_t starts[3] = {begin, firstEnd + 1, secondEnd + 1};
        // The parts stay in written order, because the order of day and month is not decided here.
        // The digit counts are kept since the value alone loses them: "03" and "3" both give 3. At
        // most four digits reach atoi, so it cannot overflow.
        for (int i = 0; i < 3; ++i) {
            token.parts[i] = std::atoi(std::string(text_.substr(starts[i], std::size_t(lengths[i]))).c_str());
            token.partDigits[i] = lengths[i];
        }
        tokens_.push_back(std::move(token));
        at_ = thirdEnd;
        return true;
    }

    void readNumber() {
        const std::size_t begin = at_;
        std::size_t end = digitsFrom(at_);
        // The date has to be tried first; otherwise "3.10.26" would start with the decimal number
        // 3.10. A first group of more than four digits cannot be a date.
        if (end > begin && end - begin <= 4 && readWrittenDate(begin, end)) return;

        std::string digits(text_.substr(begin, end - begin));
        // "1,200 grams": a comma followed by exactly three digits groups thousands.
        while (!digits.empty() && digits.size() <= 7 && end + 4 <= text_.size() && text_[end] == ',' &&
               digitsFrom(end + 1) == end + 4 && (end + 4 == text_.size() || !isDigit(text_[end + 4]))) {
            // For "1,200" the loop starts with digits "1" and end at the comma; three digits
            // follow, so digits becomes "1200" and end moves on by 4. In "12,5000" four digits
            // follow, so 12 stays alone and the comma becomes a clause mark.
            digits += text_.substr(end + 1, 3);
            end += 4;
        }
        bool decimal = false;
        // A point counts as decimal only with a digit after it, so in "12." it is left for
        // readMark to end the sentence.
        if (end + 1 < text_.size() && text_[end] == '.' && isDigit(text_[end + 1])) {
            const std::size_t fractionEnd = digitsFrom(end + 1);
            digits += text_.substr(end, fractionEnd - end);
            end = fractionEnd;
            decimal = true;
        }
        // For ".5" no digits were read before the point, so the text becomes "0.5"; begin still
        // points at the point itself.
        if (digits.front() == '.') digits.insert(digits.begin(), '0');

        Token token;
        token.kind = Token::Kind::number;
        token.text = digits;
        token.value = std::strtod(digits.c_str(), nullptr);
        token.decimal = decimal;
        token.begin = begin;
        // "15th", "1st": an ordinal suffix written onto the digits.
        if (!decimal && end + 1 < text_.size()) {
            const std::string suffix{lower(text_[end]), lower(text_[end + 1])};
            const bool isSuffix = suffix == "st" || suffix == "nd" || suffix == "rd" || suffix == "th";
            // The letter check keeps longer words out: the suffix must be the whole run of letters
            // after the digits. It is consumed with the number, so it does not appear as a word.
            if (isSuffix && (end + 2 == text_.size() || !isAsciiLetter(text_[end + 2]))) {
                token.ordinal = true;
                end += 2;
            }
        }
        token.end = end;
        tokens_.push_back(std::move(token));
        at_ = end;
    }

    // Both halves of "cannot" carry the byte range of the whole word, as do the halves of a
    // contraction in readWord.
    void pushWord(std::string word, std::size_t begin, std::size_t end) {
        if (word == "cannot") {
            push(Token::Kind::word, "can", begin, end);
            push(Token::Kind::word, "not", begin, end);
        } else if (!word.empty()) {
            push(Token::Kind::word, std::move(word), begin, end);
        }
    }

    void readWord() {
        const std::size_t begin = at_;
        std::string word;
        std::size_t end = at_;
        while (end < text_.size()) {
            if (isWordByte(text_, end)) {
                word += lower(text_[end]);
                ++end;
            } else if (const auto apostrophe = apostropheAt(text_, end);
                       apostrophe > 0 && end + apostrophe < text_.size() && isWordByte(text_, end + apostrophe)) {
                // Straight and curly apostrophes are both stored as "'", so the contraction code
                // below has one form to look for.
                word += '\'';
                end += apostrophe;
            } else {
                break;
            }
        }
        // A possessive or plural apostrophe at the end ("parents'") says nothing.
        if (const auto apostrophe = apostropheAt(text_, end)) end += apostrophe;

        // Letters spelled with points: "b.p.d." is one word.
        if (word.size() == 1 && isAsciiLetter(word[0])) {
            std::size_t next = end;
            std::string letters = word;
            // "b.p.d." starts with "b", adds "p" and "d", and gives "bpd"; the last point is taken
            // too and ends no sentence. A letter followed by more word bytes stops the loop, so in
            // "b.See" the point still ends the sentence.
            while (next + 1 < text_.size() && text_[next] == '.' && isAsciiLetter(text_[next + 1]) &&
                   (next + 2 == text_.size() || !isWordByte(text_, next + 2))) {
                letters += lower(text_[next + 1]);
                next += 2;
            }
            if (letters.size() > 1) {
                if (next < text_.size() && text_[next] == '.') ++next;
                at_ = next;
                pushWord(std::move(letters), begin, next);
                return;
            }
        }

        at_ = end;
        // Taking the point here keeps it from becoming a sentence end, and puts it inside the
        // token's byte range.
        if (isAbbreviation(word) && at_ < text_.size() && text_[at_] == '.') ++at_;

        // Contractions: "isn't" is "is not"; other endings ("'s", "'re") are dropped.
        const auto apostrophe = word.find('\'');
        if (apostrophe == std::string::npos) {
            pushWord(std::move(word), begin, at_);
            return;
        }
        const std::string tail = word.substr(apostrophe + 1);
        std::string head = word.substr(0, apostrophe);
        // "isn't" splits into head "isn" and tail "t"; dropping the n leaves "is", and "not"
        // follows as its own token. "won't" and "can't" leave "wo" and "ca", which the two lines
        // below repair. In "patient's" the tail is "s", so only "patient" is pushed.
        if (tail == "t" && head.size() > 1 && head.back() == 'n') {
            head.pop_back();
            if (head == "wo") head = "will";
            if (head == "ca") head = "can";
            pushWord(std::move(head), begin, at_);
            push(Token::Kind::word, "not", begin, at_);
        } else {
            pushWord(std::move(head), begin, at_);
        }
    }

    std::string_view text_;
    std::size_t at_ = 0;
    Tokens tokens_;
};

}  // namespace

Tokens tokenize(std::string_view text) {
    return Tokenizer(text).run();
}

std::vector<Span> sentenceSpans(const Tokens& tokens) {
    std::vector<Span> sentences;
    std::size_t begin = 0;
    // Runs one step past the last token so that a sentence without an end mark is closed too. For
    // the tokens a . . b it yields [0, 1) and [3, 4); at the second point i equals begin, so
    // nothing is added.
    for (std::size_t i = 0; i <= tokens.size(); ++i) {
        if (i == tokens.size() || tokens[i].kind == Token::Kind::sentenceEnd) {
            if (i > begin) sentences.push_back(Span{begin, i});
            begin = i + 1;
        }
    }
    return sentences;
}
