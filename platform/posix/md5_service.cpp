// The cryptographic service of the POSIX back end: the program's own MD5
// engine, behind the same calls as the Windows service.
#include <new>

#include "md5/md5.h"
#include "platform/platform.h"

namespace platform {

// Our engine needs no context: the provider is only a handle that isn't empty.
Bool32 AcquireHashProvider(CryptProvider* provider)
{
    *provider = 1;
    return 1;
}

void ReleaseHashProvider(CryptProvider) {}

Bool32 CreateMd5Hash(CryptProvider, CryptHash* hash)
{
    auto* md5 = new (std::nothrow) md5::CMd5;
    *hash = reinterpret_cast<CryptHash>(md5);
    return md5 != nullptr ? 1 : 0;
}

Bool32 HashBytes(CryptHash hash, const std::uint8_t* data, std::uint32_t size)
{
    reinterpret_cast<md5::CMd5*>(hash)->Update(data, size);
    return 1;
}

Bool32 GetMd5Value(CryptHash hash, std::uint8_t* value, std::uint32_t* size)
{
    if (*size < md5::kDigestSize) {
        return 0;
    }
    reinterpret_cast<md5::CMd5*>(hash)->Final(value);
    *size = md5::kDigestSize;
    return 1;
}

void DestroyHash(CryptHash hash)
{
    delete reinterpret_cast<md5::CMd5*>(hash);
}

}  // namespace platform
