/*
 * Runs SHA3-256 over data given in pieces through an OpenSSL context; ok_ holds on to the first
 * failure, so Final reports one from any earlier call.
 */
#include "prp/sha3.h"

#include <openssl/evp.h>

Sha3::Sha3() {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  context_ = context;
  ok_ = context != nullptr && EVP_DigestInit_ex(context, EVP_sha3_256(), nullptr) == 1;
}

Sha3::~Sha3() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_)); }

void Sha3::Update(const void* data, size_t size) {
  if (ok_ && size > 0) {
    ok_ = EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), data, size) == 1;
  }
}

bool Sha3::Final(Sha3Digest* digest) {
  unsigned int length = 0;
  ok_ = ok_ && EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_), digest->data(), &length) == 1 &&
        length == digest->size();
  const bool done = ok_;
  // Makes a second Final return false without touching the finished context.
  ok_ = false;
  return done;
}
