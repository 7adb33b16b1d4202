// SHA3-256 through OpenSSL's EVP interface: the hash of a proof's file and its
// challenges.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

using Sha3Digest = std::array<uint8_t, 32>;

// A running SHA3-256; Final may be called once.
class Sha3 {
 public:
  Sha3();
  ~Sha3();
  Sha3(const Sha3&) = delete;
  Sha3& operator=(const Sha3&) = delete;
  // False when OpenSSL could not set the hash up (no memory): every Final fails then.
  bool ok() const { return ok_; }
  void Update(const void* data, size_t size);
  bool Final(Sha3Digest* digest);

 private:
  void* context_ = nullptr;  // EVP_MD_CTX
  bool ok_ = false;
};
