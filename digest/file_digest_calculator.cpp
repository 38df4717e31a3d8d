#include "digest/file_digest_calculator.h"

#include <new>

#include "digest/digest_text.h"
#include "digest/memory_guard.h"

namespace {

// The hash value is fetched into room for 128 bytes, more than any digest a
// service makes, with the length set to MD5's 16 before the call; the length
// the service writes back is not examined, as GetMd5Value always fetches the
// 16-byte value (platform.h).
constexpr std::uint32_t kHashValueRoom = 128;
constexpr std::uint32_t kMd5ValueSize = 16;

constexpr std::align_val_t kBufferAlignment{platform::kReadBufferAlignment};

}  // namespace

CFileDigestCalculator::CFileDigestCalculator(const platform::NativeChar* fileName)
{
    const bool nameCopied = SucceedsWithinMemory([&] { m_fileName = fileName; });
    if (!nameCopied) {
        return;
    }

    m_file = platform::OpenFileForSharedRead(m_fileName.c_str());
    if (m_file == platform::kInvalidFile) {
        return;
    }
    if (!platform::GetFileSize64(m_file, &m_fileSize)) {
        Close();
        return;
    }
    if (!platform::AcquireHashProvider(&m_cryptProvider)) {
        Close();
        return;
    }
    if (!platform::CreateMd5Hash(m_cryptProvider, &m_hash)) {
        Close();
        return;
    }

    m_bufferSize = platform::kReadChunkSize;
    m_buffer = static_cast<std::uint8_t*>(::operator new[](m_bufferSize, kBufferAlignment, std::nothrow));
    if (m_buffer == nullptr) {
        Close();
        return;
    }
    platform::AdviseReadBuffer(m_buffer, m_bufferSize, m_fileSize);

    m_initialized = 1;
}

CFileDigestCalculator::~CFileDigestCalculator()
{
    Close();
}

bool CFileDigestCalculator::ProcessNextChunk()
{
    if (!m_initialized || m_finished) {
        return false;
    }

    std::uint32_t bytesRead = 0;
    if (!platform::ReadFileChunk(m_file, m_buffer, m_bufferSize, &bytesRead)) {
        m_finished = 1;
        return false;
    }

    if (bytesRead != 0) {
        m_bytesHashed += bytesRead;
        if (!platform::HashBytes(m_hash, m_buffer, bytesRead)) {
            m_finished = 1;
            return false;
        }
        return true;
    }

    // End of file: the value lives only for this call; only its text is kept.
    m_finished = 1;
    std::uint8_t value[kHashValueRoom];
    std::uint32_t valueSize = kMd5ValueSize;
    if (!platform::GetMd5Value(m_hash, value, &valueSize)) {
        return false;
    }
    if (!SucceedsWithinMemory([&] { m_digest = DigestToHexText(value); })) {
        return false;
    }
    m_digestAvailable = 1;
    return false;
}

void CFileDigestCalculator::Close()
{
    m_digestAvailable = 0;
    m_finished = 0;
    m_digest.clear();
    m_fileSize = 0;
    m_bytesHashed = 0;
    if (m_hash != 0) {
        platform::DestroyHash(m_hash);
        m_hash = 0;
    }
    if (m_cryptProvider != 0) {
        platform::ReleaseHashProvider(m_cryptProvider);
        m_cryptProvider = 0;
    }
    if (m_file != platform::kInvalidFile) {
        platform::CloseFile(m_file);
        m_file = platform::kInvalidFile;
    }
    if (m_buffer != nullptr) {
        ::operator delete[](m_buffer, kBufferAlignment);
        m_buffer = nullptr;
        m_bufferSize = 0;
    }
    m_initialized = 0;
}
