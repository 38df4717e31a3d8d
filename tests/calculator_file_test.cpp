// The calculator over the real platform back end and real files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "digest/file_digest_calculator.h"
#include "testing/random_bytes.h"
#include "tests/native_text.h"

namespace {

namespace fs = std::filesystem;

class CalculatorOnRealFiles : public testing::Test {
protected:
    void SetUp() override
    {
        m_directory = fs::temp_directory_path() /
                      ("sumbrix-calculator-" + std::to_string(std::random_device{}()));
        fs::create_directories(m_directory);
    }
    void TearDown() override { fs::remove_all(m_directory); }

    fs::path Write(const char* name, const std::vector<std::uint8_t>& bytes)
    {
        const fs::path path = m_directory / name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    fs::path m_directory;
};

// A file takes one call per chunk that has bytes, and one more that reads
// nothing and finishes, so a size that is an exact multiple of the chunk
// still ends with an empty read. The digests were computed by md5sum (and
// agree with OpenSSL's) over the same content, so that no fault of our own
// MD5 code can hide here.
TEST_F(CalculatorOnRealFiles, TakesOneCallPerChunkPlusTheEmptyRead)
{
    // The digests below are of sizes in 2 MiB chunks: another read size
    // changes the sizes, and so fails each case with a chunk in it.
    constexpr std::size_t kChunk = platform::kReadChunkSize;
    struct Case {
        const char* name;
        std::size_t size;
        int calls;
        const char* digest;
    };
    const Case cases[] = {
        {"empty", 0, 1, "d41d8cd98f00b204e9800998ecf8427e"},
        {"one-byte", 1, 2, "00d9712ec5eb70807a73b8d2d6ead90d"},
        {"one-chunk", kChunk, 2, "9edad5d54ddb0a7ed05192e2406a13a7"},
        {"one-chunk-and-a-byte", kChunk + 1, 3, "9ad86812cb66420c07b5e393f0267797"},
        {"three-chunks", 3 * kChunk, 4, "5ee054eaec6ef693f7fe727ddbecac38"},
    };
    for (const Case& c : cases) {
        const std::vector<std::uint8_t> bytes = RandomBytes(c.size, 7);
        const fs::path path = Write(c.name, bytes);

        CFileDigestCalculator calculator(path.c_str());
        ASSERT_TRUE(calculator.IsInitialized()) << c.name;
        int calls = 1;
        while (calculator.ProcessNextChunk()) {
            ++calls;
        }
        EXPECT_EQ(calls, c.calls) << c.name;
        ASSERT_TRUE(calculator.IsDigestAvailable()) << c.name;
        EXPECT_EQ(Narrow(calculator.GetDigest()), c.digest) << c.name;

        // A call past the end must not finish the hash a second time.
        EXPECT_FALSE(calculator.ProcessNextChunk()) << c.name;
        ASSERT_TRUE(calculator.IsDigestAvailable()) << c.name;
        EXPECT_EQ(Narrow(calculator.GetDigest()), c.digest) << c.name;
    }
}

TEST_F(CalculatorOnRealFiles, MissingFileAndDirectoryFailSetUp)
{
    const fs::path missing = m_directory / "missing";
    for (const fs::path& path : {missing, m_directory}) {
        CFileDigestCalculator calculator(path.c_str());
        EXPECT_FALSE(calculator.IsInitialized()) << path;
    }
}

}  // namespace
