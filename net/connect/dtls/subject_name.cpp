/*
 * Cuts the text at its commas and splits a part at its first '=', in one pass, so a value may hold
 * further '=' signs.
 */
#include "net/connect/dtls/subject_name.hpp"

namespace vtnet::internal::dtls {

std::optional<std::vector<SubjectAttribute>> parseSubjectName(std::string_view text) {
    std::vector<SubjectAttribute> attributes;
    for (std::size_t start = 0;;) {
        const std::size_t comma = text.find(',', start);
        const std::string_view part = text.substr(start, comma - start);
        const std::size_t equals = part.find('=');
        if (equals == 0 || equals == std::string_view::npos) return std::nullopt;
        attributes.push_back({part.substr(0, equals), part.substr(equals + 1)});
        if (comma == std::string_view::npos) return attributes;
        // A trailing comma leaves an empty part, which the check for '=' then rejects.
        start = std::min(text.find_first_not_of(' ', comma + 1), text.size());
    }
}

}  // namespace vtnet::internal::dtls
