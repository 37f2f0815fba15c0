// The process's log factory as the configuration text sees it: components found or made by name, the root
// named "". The real factory also routes lines through threads of its own, which a reader of text never
// needs.
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "auf/log/factory.hpp"

namespace auf {

struct LogFactory::State {
    std::map<std::string, std::unique_ptr<LogComponent>, std::less<>> components;
};

namespace {

LogFactory* g_instance = nullptr;

}  // namespace

LogFactory::LogFactory(bool /*detached*/) : state_(std::make_unique<State>()) {}
LogFactory::~LogFactory() = default;

LogFactory& LogFactory::instance() {
    if (!g_instance) g_instance = createDetachedInstance();
    return *g_instance;
}

LogFactory* LogFactory::createDetachedInstance() { return new LogFactory(true); }
void LogFactory::destroyDetachedInstance(LogFactory* factory) { delete factory; }

LogComponent* LogFactory::component(const char* name) {
    const std::string_view wanted = name ? name : "";
    auto found = state_->components.find(wanted);
    if (found == state_->components.end()) {
        found = state_->components.emplace(wanted, nullptr).first;
        found->second.reset(new LogComponent(*this, found->first.c_str(), 0));
    }
    return found->second.get();
}

}  // namespace auf

namespace fuzz {

// Each input starts with no components, so that memory does not grow with the names the fuzzer tries.
void resetLogFactory() {
    auf::LogFactory::destroyDetachedInstance(auf::g_instance);
    auf::g_instance = nullptr;
}

}  // namespace fuzz
