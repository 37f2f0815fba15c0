// The subject text of a self-signed certificate, "CN=example, O=Example", as its attributes: bytes in,
// values out. Any thread.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "qel/api.hpp"  // the versioned namespaces

namespace vtnet::internal::dtls {

// One attribute, named by its short or long name; views into the text.
struct SubjectAttribute {
    std::string_view key;
    std::string_view value;

    bool operator==(const SubjectAttribute&) const = default;
};

// The comma-separated key=value parts of `text`, in order; spaces after a comma are skipped. Nothing when a
// part has no '=' or no key.
std::optional<std::vector<SubjectAttribute>> parseSubjectName(std::string_view text);

}  // namespace vtnet::internal::dtls
