#include "vtnet/buffer.hpp"

#include <cstring>
#include <new>

namespace vtnet {

auf::IntrusivePtr<SimpleBuffer> SimpleBuffer::createWithSize(unsigned size) {
    if (size == 0) return nullptr;
    auto data = auf::SharedPtr<unsigned char>::adoptArray(new (std::nothrow) unsigned char[size]);
    if (!data) return nullptr;
    return auf::IntrusivePtr<SimpleBuffer>::adopt(new SimpleBuffer(data, size));
}

auf::IntrusivePtr<SimpleBuffer> SimpleBuffer::createWithData(const void* data, unsigned size) {
    if (!data) return nullptr;
    auto buffer = createWithSize(size);
    if (buffer) std::memcpy(buffer->data(), data, size);
    return buffer;
}

auf::IntrusivePtr<SimpleBuffer> SimpleBuffer::createWithSharedData(
    const auf::IntrusivePtr<SimpleBuffer>& other, bool whole) {
    if (!other) return nullptr;
    return auf::IntrusivePtr<SimpleBuffer>::adopt(
        new SimpleBuffer(other->data_, whole ? other->capacity_ : other->size_));
}

auf::IntrusivePtr<SimpleBuffer> SimpleBuffer::createWithSharedData(const auf::SharedPtr<unsigned char>& data,
                                                                   unsigned capacity) {
    if (!data || capacity == 0) return nullptr;
    return auf::IntrusivePtr<SimpleBuffer>::adopt(new SimpleBuffer(data, capacity));
}

SimpleBuffer::SimpleBuffer(const auf::SharedPtr<unsigned char>& data, unsigned capacity)
    : data_(data), capacity_(capacity) {}

SimpleBuffer::~SimpleBuffer() { dtorCore(); }

unsigned SimpleBuffer::inputBufferExtentCore(void*& data) {
    data = data_.get();
    return capacity_;
}

unsigned SimpleBuffer::outputBufferExtentCore(const void*& data) {
    data = data_.get();
    return capacity_;
}

void SimpleBuffer::advance(unsigned bytes) {
    // As size + bytes, cut to the capacity, without wrapping around.
    size_ = bytes < capacity_ - size_ ? size_ + bytes : capacity_;
}

auf::AsyncTag* SimpleBuffer::tag(const auf::IntrusivePtr<SimpleBuffer>& buffer) { return buffer.get(); }

}  // namespace vtnet
