#pragma once
// One part of a multipart/form-data body, as it arrived.

#include <optional>
#include <string>

struct FormPart {
    std::string name;
    std::optional<std::string> fileName;     // absent for plain fields
    std::optional<std::string> contentType;  // absent when the part named none
    std::string bytes;
};
