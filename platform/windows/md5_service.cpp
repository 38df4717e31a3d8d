// The cryptographic service of the Windows back end: CryptoAPI's MD5, which
// every Windows has (ADVAPI32).
#include <windows.h>
#include <wincrypt.h>

#include "platform/platform.h"

namespace platform {

Bool32 AcquireHashProvider(CryptProvider* provider)
{
    HCRYPTPROV value = 0;
    // CRYPT_VERIFYCONTEXT opens no stored key container, which hashing without a key doesn't need.
    const BOOL ok =
        CryptAcquireContextW(&value, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT | CRYPT_MACHINE_KEYSET);
    *provider = ok ? value : 0;
    return ok;
}

void ReleaseHashProvider(CryptProvider provider)
{
    CryptReleaseContext(provider, 0);
}

Bool32 CreateMd5Hash(CryptProvider provider, CryptHash* hash)
{
    HCRYPTHASH value = 0;
    const BOOL ok = CryptCreateHash(provider, CALG_MD5, 0, 0, &value);
    *hash = ok ? value : 0;
    return ok;
}

Bool32 HashBytes(CryptHash hash, const std::uint8_t* data, std::uint32_t size)
{
    return CryptHashData(hash, data, size, 0);
}

// On entry size is the room in value, on success the digest's length, 16 for MD5; on failure it
// keeps what it held. Reading the value finishes the hash, so HashBytes fails on it afterwards.
Bool32 GetMd5Value(CryptHash hash, std::uint8_t* value, std::uint32_t* size)
{
    DWORD length = *size;
    const BOOL ok = CryptGetHashParam(hash, HP_HASHVAL, value, &length, 0);
    if (ok) {
        *size = length;
    }
    return ok;
}

// Comes before ReleaseHashProvider, as the hash lives in the provider's context.
void DestroyHash(CryptHash hash)
{
    CryptDestroyHash(hash);
}

}  // namespace platform
