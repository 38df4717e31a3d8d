// The calculator over the real platform back end and real files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "digest/digest_text.h"
#include "digest/file_digest_calculator.h"
#include "md5/md5.h"
#include "tests/random_bytes.h"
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

platform::NativeString ReferenceDigest(const std::vector<std::uint8_t>& bytes)
{
    md5::CMd5 hasher(md5::BlocksPortable);
    hasher.Update(bytes.data(), bytes.size());
    std::uint8_t digest[md5::kDigestSize];
    hasher.Final(digest);
    return DigestToHexText(digest);
}

// A file takes one call per chunk that has bytes, and one more that reads
// nothing and finishes, so a size that is an exact multiple of the chunk
// still ends with an empty read.
TEST_F(CalculatorOnRealFiles, TakesOneCallPerChunkPlusTheEmptyRead)
{
    constexpr std::size_t kChunk = CFileDigestCalculator::kReadChunkSize;
    struct Case {
        const char* name;
        std::size_t size;
        int calls;
    };
    const Case cases[] = {
        {"empty", 0, 1},
        {"one-byte", 1, 2},
        {"one-chunk", kChunk, 2},
        {"one-chunk-and-a-byte", kChunk + 1, 3},
        {"three-chunks", 3 * kChunk, 4},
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
        EXPECT_EQ(calculator.GetDigest(), ReferenceDigest(bytes)) << c.name;

        // A call past the end must not finish the hash a second time.
        EXPECT_FALSE(calculator.ProcessNextChunk()) << c.name;
        ASSERT_TRUE(calculator.IsDigestAvailable()) << c.name;
        EXPECT_EQ(calculator.GetDigest(), ReferenceDigest(bytes)) << c.name;
    }
}

TEST_F(CalculatorOnRealFiles, EmptyFileGivesTheDigestOfTheEmptyInput)
{
    CFileDigestCalculator calculator(Write("empty", {}).c_str());
    ASSERT_TRUE(calculator.IsInitialized());
    EXPECT_FALSE(calculator.ProcessNextChunk());
    ASSERT_TRUE(calculator.IsDigestAvailable());
    EXPECT_EQ(Narrow(calculator.GetDigest()), "d41d8cd98f00b204e9800998ecf8427e");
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
