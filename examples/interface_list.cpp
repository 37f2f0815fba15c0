// A host's view of the machine's interfaces: one listing, whose answer comes on a strand of the host's.
#include "interface_list.hpp"

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "auf/async_operation.hpp"
#include "auf/event.hpp"
#include "auf/object.hpp"
#include "auf/strand.hpp"
#include "vtnet/address.hpp"
#include "vtnet/interface.hpp"

namespace demo {
namespace {

using auf::IntrusivePtr;

constexpr unsigned kPatienceUs = 30'000'000;

// The names of the flag bits, in the order of their values.
constexpr const char* kFlagNames[] = {"default-route", "hw-known",     "type-known", "up",
                                      "ipv4-default",  "ipv6-default", "ssid-known", "bssid-known"};

std::string flagText(std::uint64_t flags) {
    std::string text;
    for (unsigned bit = 0; bit < std::size(kFlagNames); ++bit) {
        if ((flags & (std::uint64_t{1} << bit)) == 0) continue;
        if (!text.empty()) text += ",";
        text += kFlagNames[bit];
    }
    return text.empty() ? "none" : text;
}

class Printer final : public auf::Object, public vtnet::INetworkInfoDelegate {
public:
    void interfaces(const std::vector<IntrusivePtr<vtnet::Interface>>& list,
                    auf::AsyncTag* /*tag*/) override {
        for (const auto& entry : list) {
            std::printf("interface %s type %u flags %s hw %s\n", entry->name().c_str(), entry->type(),
                        flagText(entry->flags()).c_str(),
                        entry->hwAddress().empty() ? "-" : entry->hwAddress().c_str());
            for (const auto& address : entry->addresses()) {
                std::printf("  address %s/%u\n", address->address()->presentationString().c_str(),
                            address->prefixLength());
            }
            for (const auto& gateway : entry->gateways()) {
                std::printf("  gateway %s\n", gateway->presentationString().c_str());
            }
            if (!entry->ssid().empty()) {
                std::printf("  ssid %s bssid %s\n", entry->ssid().c_str(), entry->bssid().c_str());
            }
        }
        listed = true;
        done.post();
    }
    void error(auf::AsyncTag* /*tag*/) override { done.post(); }

    bool listed = false;
    auf::Event done;
};

}  // namespace

bool listInterfaces() {
    const auto printer = auf::makeIntrusive<Printer>();
    const auto strand = auf::createStrand(auf::ThreadPoolPriority::kNormal);
    const auto listing = vtnet::listNetworkInterfacesAsync(strand, printer, nullptr);
    return printer->done.wait(kPatienceUs) && listing->wait(kPatienceUs) && printer->listed;
}

}  // namespace demo
