// The memory that sockets receive into and send from. Sockets never own it: each receive and send names a
// buffer that the caller supplies, the socket asks it for its extent, keeps its own count of progress, and
// hands the buffer back in its delegate's callbacks. The buffer is shared with the socket until then, and its
// extent must not change meanwhile: the socket may ask again, from the thread that lent the buffer or from
// its completion thread.
#pragma once

#include "auf/async_operation.hpp"
#include "auf/intrusive_ptr.hpp"
#include "auf/object.hpp"
#include "auf/shared_ptr.hpp"
#include "qel/api.hpp"

namespace vtnet {

// Memory to receive into.
class VANTREL_API IInputBuffer : public virtual auf::IReferenceCountable {
public:
    // Where the bytes go, and how many may be written there.
    virtual unsigned inputBufferExtentCore(void*& data) = 0;
    virtual void reserved0() {}
    virtual void reserved1() {}
    virtual void reserved2() {}
    virtual void reserved3() {}
};

// Bytes to send.
class VANTREL_API IOutputBuffer : public virtual auf::IReferenceCountable {
public:
    // Where the bytes are, and how many to send.
    virtual unsigned outputBufferExtentCore(const void*& data) = 0;
    virtual void reserved0() {}
    virtual void reserved1() {}
    virtual void reserved2() {}
    virtual void reserved3() {}
};

// A block of bytes for both directions. Its extent is always the whole block, from its start; the size is
// the host's own mark of how much it has filled or consumed. Not for two threads at once, but the block may
// be shared by several buffers. A buffer can serve as the tag of its own operation.
class VANTREL_API SimpleBuffer : public IInputBuffer,
                                 public IOutputBuffer,
                                 public auf::Object,
                                 public auf::AsyncTag {
public:
    // Null when `size` is 0. The bytes are not cleared.
    static auf::IntrusivePtr<SimpleBuffer> createWithSize(unsigned size);
    // A copy of `size` bytes; null when there are none.
    static auf::IntrusivePtr<SimpleBuffer> createWithData(const void* data, unsigned size);
    // Shares the other's block: all of it when `whole`, else as much as the other's size. Null for null.
    static auf::IntrusivePtr<SimpleBuffer> createWithSharedData(const auf::IntrusivePtr<SimpleBuffer>& other,
                                                                bool whole);
    // Shares `capacity` bytes of `data`. Null when there are none.
    static auf::IntrusivePtr<SimpleBuffer> createWithSharedData(const auf::SharedPtr<unsigned char>& data,
                                                                unsigned capacity);

    ~SimpleBuffer() override;

    unsigned inputBufferExtentCore(void*& data) override;
    unsigned outputBufferExtentCore(const void*& data) override;

    unsigned char* data() { return data_.get(); }
    const unsigned char* data() const { return data_.get(); }
    unsigned capacity() const { return capacity_; }
    unsigned size() const { return size_; }

    // Moves the size on by `bytes`, never past the capacity.
    void advance(unsigned bytes);
    // The size becomes the capacity, or 0.
    void complete() { size_ = capacity_; }
    void reset() { size_ = 0; }

    // This buffer as the tag of an operation; null for a null buffer.
    static auf::AsyncTag* tag(const auf::IntrusivePtr<SimpleBuffer>& buffer);
    bool checkInvariant() const { return true; }

protected:
    void dtorCore() {}

private:
    SimpleBuffer(const auf::SharedPtr<unsigned char>& data, unsigned capacity);

    auf::SharedPtr<unsigned char> data_;
    unsigned capacity_;
    unsigned size_ = 0;
};

}  // namespace vtnet
