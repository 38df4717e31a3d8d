// Computes the MD5 digest of one file, one chunk per call, through the
// platform's file API and cryptographic service.
#pragma once

#include <cstdint>

#include "platform/platform.h"

class CFileDigestCalculator {
public:
    // Copies the name, which is never null, and does all of the set-up; ask
    // IsInitialized() whether it succeeded.
    explicit CFileDigestCalculator(const platform::NativeChar* fileName);
    ~CFileDigestCalculator();

    CFileDigestCalculator(const CFileDigestCalculator&) = delete;
    CFileDigestCalculator& operator=(const CFileDigestCalculator&) = delete;

    bool IsInitialized() const { return m_initialized != 0; }

    // Hashes the next chunk. Returns true while there is more to do; false once
    // the work is over, in success or failure (see IsDigestAvailable()). Once
    // it is over, further calls do nothing and return false: going on past a
    // failure would skip bytes, and past the end would finish the hash twice.
    bool ProcessNextChunk();

    bool IsDigestAvailable() const { return m_digestAvailable != 0; }

    // 32 lowercase hexadecimal characters once finished, empty text before.
    // Returns a copy, as this interface is designed, and the copy can run out
    // of memory: std::bad_alloc, which the caller catches
    // (SucceedsWithinMemory, digest/memory_guard.h).
    platform::NativeString GetDigest() const { return m_digest; }

    // Releases the hash object, the provider context, the file and the buffer,
    // in that order. Safe in any state, any number of times.
    void Close();

    // For a display of how far the work has got; neither is used to decide
    // anything. The size is the one reported at set-up, 0 where the system
    // reports none (a pipe, a device, most /proc files).
    std::uint64_t GetBytesHashed() const { return m_bytesHashed; }
    std::int64_t GetFileSize() const { return m_fileSize; }

private:
    platform::Bool32 m_initialized = 0;
    platform::Bool32 m_digestAvailable = 0;
    platform::NativeString m_fileName;
    std::int64_t m_fileSize = 0;
    std::uint64_t m_bytesHashed = 0;
    platform::NativeString m_digest;
    platform::FileHandle m_file = platform::kInvalidFile;
    platform::CryptProvider m_cryptProvider = 0;
    platform::CryptHash m_hash = 0;
    std::uint8_t* m_buffer = nullptr;
    std::uint32_t m_bufferSize = 0;
    // The work is over, in success or failure; cleared by Close.
    platform::Bool32 m_finished = 0;
};
