#pragma once
// Small text helpers shared by the extraction rules and the report writer.

#include <string>
#include <string_view>
#include <vector>

std::string trimmed(std::string_view text);
std::string lowerCase(std::string_view text);
// The first letter in upper case, the rest unchanged.
std::string capitalised(std::string_view text);

// Sentences of a dictation: cut at ".", "!", "?" and line breaks, but not at the point of a decimal
// number such as 12.4. Pieces are trimmed; empty pieces are dropped.
std::vector<std::string> sentencesOf(std::string_view text);

// A number as people write it: whole numbers without a point (12), others in the shortest form that
// reads back the same (12.45).
std::string numberText(double value);
