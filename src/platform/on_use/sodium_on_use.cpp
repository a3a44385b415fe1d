// The libsodium functions the updater calls (signature checks), opened on use.
#include <sodium.h>

#include "platform/on_use/library_on_use.h"

namespace {
using quellora::sodium_library;
}  // namespace

// Stands in for the libsodium calls by passing each one to the library, which the first call
// opens. When it cannot be opened, each answers -1, libsodium's own failure value: sodium_init
// reports failed setup, and crypto_sign_verify_detached gives the same answer as for a bad
// signature. Output buffers and lengths are then left unwritten, so check the result before
// reading them.
QUELLORA_FORWARD(sodium_library(), int, sodium_init, (void), (), -1)
QUELLORA_FORWARD(sodium_library(), int, sodium_base642bin,
                 (unsigned char* const bin, const size_t bin_maxlen, const char* const b64,
                  const size_t b64_len, const char* const ignore, size_t* const bin_len,
                  const char** const b64_end, const int variant),
                 (bin, bin_maxlen, b64, b64_len, ignore, bin_len, b64_end, variant), -1)
QUELLORA_FORWARD(sodium_library(), int, crypto_sign_verify_detached,
                 (const unsigned char* sig, const unsigned char* m, unsigned long long mlen,
                  const unsigned char* pk),
                 (sig, m, mlen, pk), -1)
QUELLORA_FORWARD(sodium_library(), int, crypto_generichash,
                 (unsigned char* out, size_t outlen, const unsigned char* in,
                  unsigned long long inlen, const unsigned char* key, size_t keylen),
                 (out, outlen, in, inlen, key, keylen), -1)
