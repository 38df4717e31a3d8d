// The Windows back end: the Win32 file API and CryptoAPI's MD5.
#include <windows.h>
#include <wincrypt.h>

#include "platform/platform.h"

namespace platform {

// Without FILE_FLAG_BACKUP_SEMANTICS CreateFileW fails on a directory, and
// sharing only reads fails while another process has the file open for writing.
FileHandle OpenFileForSharedRead(const NativeChar* name)
{
    return CreateFileW(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                       nullptr);
}

Bool32 GetFileSize64(FileHandle file, std::int64_t* size)
{
    LARGE_INTEGER value{};
    if (!GetFileSizeEx(file, &value)) {
        return 0;
    }
    *size = value.QuadPart;
    return 1;
}

Bool32 ReadFileChunk(FileHandle file, void* buffer, std::uint32_t toRead, std::uint32_t* read)
{
    DWORD count = 0;
    const BOOL ok = ReadFile(file, buffer, toRead, &count, nullptr);
    *read = ok ? count : 0;
    return ok;
}

void CloseFile(FileHandle file)
{
    CloseHandle(file);
}

Bool32 AcquireHashProvider(CryptProvider* provider)
{
    HCRYPTPROV value = 0;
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

Bool32 GetMd5Value(CryptHash hash, std::uint8_t* value, std::uint32_t* size)
{
    DWORD length = *size;
    const BOOL ok = CryptGetHashParam(hash, HP_HASHVAL, value, &length, 0);
    if (ok) {
        *size = length;
    }
    return ok;
}

void DestroyHash(CryptHash hash)
{
    CryptDestroyHash(hash);
}

// The system cache already serves a sequential reader well; there is nothing
// to ask for.
void AdviseReadBuffer(void*, std::size_t, std::int64_t) {}

}  // namespace platform
