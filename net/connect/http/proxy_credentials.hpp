// The user name and password that a proxy asks for.
#pragma once

#include <string>
#include <utility>

#include "auf/object.hpp"

namespace vtnet::internal {

// Never changed once made, so any thread may read it.
class ProxyCredentials final : public auf::Object {
public:
    ProxyCredentials(std::string user, std::string password)
        : user_(std::move(user)), password_(std::move(password)) {}

    const std::string& user() const { return user_; }
    // Goes into authentication answers only, never into a log line.
    const std::string& password() const { return password_; }

private:
    const std::string user_;
    const std::string password_;
};

}  // namespace vtnet::internal
