/*
 * Walks the Windows "ROOT" certificate store and hands out the encoded certificates one at a time.
 * Callers open the store through the free functions, ask for the next certificate until they get
 * null, and then close it.
 */
#include <windows.h>

#include <wincrypt.h>

#include <utility>

#include "qel/openssl.hpp"

namespace qel {

CertStore::~CertStore() {
    // The certificate context is released before the store it came from.
    if (current_) CertFreeCertificateContext(current_);
    if (store_) CertCloseStore(store_, 0);
}

bool CertStore::open(unsigned& count, const char* /*name*/) {
    store_ = CertOpenSystemStoreA(0, "ROOT");
    // Set even if opening fails, so the return value is what tells success.
    count = 1;
    return store_ != nullptr;
}

// The returned bytes belong to the current certificate and last until the next call or the closing
// of the store.
const void* CertStore::next(unsigned& size) {
    if (done_ || !store_) return nullptr;
    // The search releases the previous certificate.
    current_ = CertFindCertificateInStore(store_, X509_ASN_ENCODING, 0, CERT_FIND_ANY, nullptr, current_);
    if (current_ && current_->cbCertEncoded != 0) {
        size = current_->cbCertEncoded;
        return current_->pbCertEncoded;
    }
    if (current_) CertFreeCertificateContext(std::exchange(current_, nullptr));
    // A search that starts from null begins at the first certificate again, so without this flag a
    // call after the end would restart the walk.
    done_ = true;
    return nullptr;
}

CertStore* rootCertStoreOpen(unsigned& count, const char* name) {
    auto* const store = new CertStore;
    if (store->open(count, name)) return store;
    delete store;
    return nullptr;
}

const void* rootCertStoreNext(CertStore* store, unsigned& size) { return store->next(size); }

void rootCertStoreClose(CertStore* store) { delete store; }

}  // namespace qel
