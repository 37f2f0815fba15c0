// Message digests and HMAC over the system's cryptographic services.
//
// An object belongs to one thread at a time. Create them while the library runs (between qel::init and
// qel::stop); one created otherwise is not good. A failure is logged and leaves the object not good, after
// which update and finalize do nothing until clear succeeds.
#pragma once

#include <cstddef>

#include "qel/api.hpp"

namespace qel {

// Digests by number, as certificate functions take them.
enum class HashAlgorithm : int { kMd5 = 1, kSha1 = 2, kSha256 = 3, kSha384 = 4, kSha512 = 5 };

namespace internal {

// One digest or HMAC in progress, as the library's hash classes hold it. Hosts may implement it, or take
// the HMAC objects below.
class VANTREL_API HashImpl {
public:
    virtual ~HashImpl();
    virtual void update(const void* data, std::size_t length) = 0;
    // Writes the whole digest to `out`, unless the object is not good. Then the object must be cleared
    // before it hashes again.
    virtual void finalize(unsigned char* out) = 0;
    // Starts again from nothing, or for an HMAC from its key, and is good again if that worked.
    virtual void clear() = 0;
    virtual bool isGood() const = 0;

protected:
    HashImpl() = default;
    HashImpl(const HashImpl&) = default;
    HashImpl& operator=(const HashImpl&) = default;
};

// A new HMAC (RFC 2104) with a copy of the key; the caller deletes it. Null only when there is no memory.
VANTREL_API HashImpl* getHMACMD5(const void* key, std::size_t keyLength);
VANTREL_API HashImpl* getHMACSHA1(const void* key, std::size_t keyLength);
VANTREL_API HashImpl* getHMACSHA256(const void* key, std::size_t keyLength);

}  // namespace internal

// What the four hash classes share: each owns one implementation, or none when there was no memory.
class VANTREL_API Hash {
public:
    Hash(const Hash&) = delete;
    Hash& operator=(const Hash&) = delete;

    // Adds `length` bytes to the message.
    void update(const void* data, std::size_t length);
    // Writes the digest, of the class's kDigestLength bytes; leaves `out` alone unless the object is good.
    void finalize(unsigned char* out);
    void clear();
    // Whether there is an implementation, and its last operation succeeded.
    bool isGood() const;

protected:
    explicit Hash(internal::HashImpl* impl) : impl_(impl) {}
    ~Hash();

private:
    internal::HashImpl* impl_;
};

// RFC 1320.
class VANTREL_API MD4Hash : public Hash {
public:
    static constexpr std::size_t kDigestLength = 16;
    MD4Hash();
};

// RFC 1321.
class VANTREL_API MD5Hash : public Hash {
public:
    static constexpr std::size_t kDigestLength = 16;
    MD5Hash();
};

// FIPS 180-4.
class VANTREL_API SHA1Hash : public Hash {
public:
    static constexpr std::size_t kDigestLength = 20;
    SHA1Hash();
    // Takes over `impl`, such as an HMAC-SHA1 object.
    explicit SHA1Hash(internal::HashImpl* impl) : Hash(impl) {}
};

// FIPS 180-4.
class VANTREL_API SHA256Hash : public Hash {
public:
    static constexpr std::size_t kDigestLength = 32;
    SHA256Hash();
    // Takes over `impl`, such as an HMAC-SHA256 object.
    explicit SHA256Hash(internal::HashImpl* impl) : Hash(impl) {}
};

}  // namespace qel
