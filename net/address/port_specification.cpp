#include <new>
#include <utility>

#include "vtnet/address.hpp"

namespace vtnet {
namespace internal {
namespace {

constexpr unsigned kMaxPort = 65535;
constexpr PortSpecificationImpl kInvalid{};

// Unsigned, so that a negative port is out of range too.
bool isPort(int port) { return static_cast<unsigned>(port) <= kMaxPort; }

PortSpecificationImpl fields(int low, int high) {
    if (low == high) return isPort(low) ? PortSpecificationImpl{low, -1} : kInvalid;
    if (isPort(low) && isPort(high) && low < high) return {low, high};
    return kInvalid;
}

// A specification without memory for its fields is invalid, and stays so.
const PortSpecificationImpl& orInvalid(const PortSpecificationImpl* impl) { return impl ? *impl : kInvalid; }

}  // namespace

PortSpecificationImpl* PortSpecificationImpl::create(int port) { return create(port, port); }

PortSpecificationImpl* PortSpecificationImpl::create(int low, int high) {
    return new (std::nothrow) PortSpecificationImpl(fields(low, high));
}

PortSpecificationImpl* PortSpecificationImpl::create(const std::pair<int, int>& range) {
    return create(range.first, range.second);
}

PortSpecificationImpl* PortSpecificationImpl::create(const PortSpecificationImpl& other) {
    return new (std::nothrow) PortSpecificationImpl(other);
}

}  // namespace internal

PortSpecification::PortSpecification(int port) : impl_(internal::PortSpecificationImpl::create(port)) {}

PortSpecification::PortSpecification(int low, int high)
    : impl_(internal::PortSpecificationImpl::create(low, high)) {}

PortSpecification::PortSpecification(const std::pair<int, int>& range)
    : impl_(internal::PortSpecificationImpl::create(range)) {}

PortSpecification::PortSpecification(const PortSpecification& other)
    : impl_(internal::PortSpecificationImpl::create(internal::orInvalid(other.impl_))) {}

PortSpecification::~PortSpecification() { dtorCore(); }

void PortSpecification::dtorCore() {
    delete impl_;
    impl_ = nullptr;
}

PortSpecification& PortSpecification::operator=(const PortSpecification& other) {
    if (this != &other && impl_) *impl_ = internal::orInvalid(other.impl_);
    return *this;
}

bool PortSpecification::operator==(const PortSpecification& other) const {
    const internal::PortSpecificationImpl& left = internal::orInvalid(impl_);
    const internal::PortSpecificationImpl& right = internal::orInvalid(other.impl_);
    return left.first == right.first && left.last == right.last;
}

bool PortSpecification::operator!=(const PortSpecification& other) const { return !(*this == other); }

bool PortSpecification::isValid() const { return impl_ && impl_->first != -1; }

bool PortSpecification::isSinglePort() const { return isValid() && impl_->last == -1; }

bool PortSpecification::isPortRange() const { return isValid() && impl_->last != -1; }

int PortSpecification::port() const { return isSinglePort() ? impl_->first : -1; }

std::pair<int, int> PortSpecification::portRange() const {
    if (!isPortRange()) return {-1, -1};
    return {impl_->first, impl_->last};
}

void PortSpecification::setPort(int port) { setPortRange(port, port); }

void PortSpecification::setPortRange(int low, int high) {
    if (impl_) *impl_ = internal::fields(low, high);
}

}  // namespace vtnet
