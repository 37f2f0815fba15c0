/*
 * Builds an OpenSSL RSA key from its eight numbers and writes it out as PKCS #1 DER. Each number
 * becomes a BIGNUM, the builder turns these into a parameter array, a key context makes an
 * EVP_PKEY from the array, and i2d_PrivateKey encodes that. A step that fails returns nullopt, and
 * the owning wrappers release what was made before it.
 */
#include "platform/crypto/pkcs1_encoder.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/params.h>
#include <openssl/x509.h>

#include <utility>

#include "platform/core/log.hpp"
#include "platform/core/owned.hpp"

namespace qel::internal {
namespace {

using OwnedNumber = Owned<BIGNUM, BN_clear_free>;
using OwnedParameterBuilder = Owned<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>;
// Numbers from BN_secure_new put the parameters in the secure heap, which OSSL_PARAM_free clears.
using OwnedParameters = Owned<OSSL_PARAM, OSSL_PARAM_free>;
using OwnedKeyContext = Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using OwnedKey = Owned<EVP_PKEY, EVP_PKEY_free>;

// The buffer comes from OpenSSL's allocator and holds the private key, so it is cleared as it is
// freed. The length must not be negative, or the cast would make it huge.
void freeSecret(unsigned char* der, int length) { OPENSSL_clear_free(der, static_cast<std::size_t>(length)); }

}  // namespace

std::optional<SecretBytes> encodePkcs1PrivateKey(const RsaPrivateKeyParts& key) {
    // OpenSSL looks parameters up by name, so the order of the rows is free, but each name must
    // stay beside its own number.
    const std::pair<const char*, Bytes> parts[] = {
        {OSSL_PKEY_PARAM_RSA_N, key.modulus},           {OSSL_PKEY_PARAM_RSA_E, key.publicExponent},
        {OSSL_PKEY_PARAM_RSA_D, key.privateExponent},   {OSSL_PKEY_PARAM_RSA_FACTOR1, key.prime1},
        {OSSL_PKEY_PARAM_RSA_FACTOR2, key.prime2},      {OSSL_PKEY_PARAM_RSA_EXPONENT1, key.exponent1},
        {OSSL_PKEY_PARAM_RSA_EXPONENT2, key.exponent2}, {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, key.coefficient},
    };
    // The builder refers to the numbers until the parameters are made.
    OwnedNumber numbers[std::size(parts)];
    const OwnedParameterBuilder builder(OSSL_PARAM_BLD_new());
    if (!builder) return std::nullopt;
    for (std::size_t i = 0; i < std::size(parts); ++i) {
        const Bytes bytes = parts[i].second;
        numbers[i].reset(BN_secure_new());
        // BN_lebin2bn reads the little-endian parts directly, so nothing is reversed: the bytes 03
        // 01 give 0x0103, which is 259.
        if (!numbers[i] || !BN_lebin2bn(bytes.data(), static_cast<int>(bytes.size()), numbers[i].get()) ||
            !OSSL_PARAM_BLD_push_BN(builder.get(), parts[i].first, numbers[i].get())) {
            return std::nullopt;
        }
    }
    const OwnedParameters parameters(OSSL_PARAM_BLD_to_param(builder.get()));
    const OwnedKeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* made = nullptr;
    // These EVP calls report failure with zero or a negative number, so a plain truth test would
    // take -2 for success.
    if (!parameters || !context || EVP_PKEY_fromdata_init(context.get()) <= 0 ||
        EVP_PKEY_fromdata(context.get(), &made, EVP_PKEY_KEYPAIR, parameters.get()) <= 0) {
        AUF_LOG(g_qelLog, auf::LL_Debug4,
                "qel::internal::encodePkcs1PrivateKey: OpenSSL cannot take the key\n");
        return std::nullopt;
    }
    // From here the key has an owner; before this point a failure has left nothing in `made` to
    // free.
    const OwnedKey pkey(made);

    // For RSA keys, the type-specific form is PKCS #1.
    unsigned char* der = nullptr;
    // Since `der` is null, OpenSSL allocates the buffer and stores its address there; freeing it
    // falls to this function.
    const int length = i2d_PrivateKey(pkey.get(), &der);
    if (length <= 0) {
        AUF_LOG(g_qelLog, auf::LL_Debug4,
                "qel::internal::encodePkcs1PrivateKey: OpenSSL cannot encode the key\n");
        return std::nullopt;
    }
    // The copy has to be made before freeSecret, which clears the source.
    SecretBytes encoded(der, der + length);
    freeSecret(der, length);
    return encoded;
}

}  // namespace qel::internal
