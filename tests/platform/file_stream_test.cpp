// A stream over memory behaves to the byte as a stream over a file of the
// same content: the same bytes, positions, refills and indicators for every
// sequence of reads and seeks, with reads cut short or failing alike.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/file_stream.h"
#include "support/content_stream.h"
#include "support/read_faults.h"
#include "support/temp_dir.h"
#include "support/write_faults.h"

namespace mimex {
namespace {

// Runs one seeded sequence of operations on a stream and writes down every
// answer it gives, so that two streams can be compared answer by answer.
// Reads of more than a block are made only with whole block reads (with
// reads cut short they would take a system call for every few bytes).
std::vector<int64_t> Trace(FileStream& stream, uint32_t seed, bool wholeBlocks) {
    std::mt19937 random(seed);
    std::vector<int64_t> trace;
    const int64_t size = stream.Size();
    for (int step = 0; step < 200; ++step) {
        switch (random() % 6) {
        case 0: {  // a read of a few bytes or of more than a block
            size_t count = random() % 3 == 0 && wholeBlocks ? FileStream::kBufferSize + 5
                                                            : random() % 40;
            std::string bytes(count, '\0');
            size_t got = stream.Read(bytes.data(), bytes.size());
            trace.push_back(static_cast<int64_t>(got));
            uint64_t hash = 0;  // the bytes themselves, folded
            for (size_t i = 0; i < got; ++i) hash = hash * 257 + static_cast<unsigned char>(bytes[i]);
            trace.push_back(static_cast<int64_t>(hash >> 1));
            break;
        }
        case 1: {  // a seek anywhere, past the end too
            int64_t to = static_cast<int64_t>(random() % static_cast<uint32_t>(size + 10));
            trace.push_back(stream.Seek(to));
            break;
        }
        case 2:
            trace.push_back(stream.SeekEnd());
            break;
        case 3:  // what a scanning reader does: take the buffer, then refill
            trace.push_back(static_cast<int64_t>(stream.Available()));
            if (stream.Available() > 0) trace.push_back(stream.Data()[0]);
            stream.Consume(std::min(stream.Available(), stream.Available() / 2 + 1));
            break;
        case 4:
            trace.push_back(stream.Available() == 0 ? stream.Fill() : -7);
            break;
        default:
            trace.push_back(stream.Seek(stream.Tell() - static_cast<int64_t>(random() % 4)));
            break;
        }
        trace.push_back(stream.Tell());
        trace.push_back(stream.Eof());
        trace.push_back(stream.Error());
    }
    return trace;
}

TEST(MemoryStream, AnswersAsAFileOfTheSameContent) {
    const size_t block = FileStream::kBufferSize;
    std::string content;
    for (size_t i = 0; i < 2 * block + 77; ++i) content += static_cast<char>(i * 7 + i / 251);
    test::TempDir dir;
    for (size_t length : {size_t{0}, size_t{1}, size_t{100}, block - 1, block, block + 1,
                          content.size()}) {
        std::string part = content.substr(0, length);
        std::string path = dir.Write("f" + std::to_string(length), part);
        for (size_t limit : {size_t{0}, size_t{1}, size_t{61}}) {
            if (limit == 1 && length > 100) continue;  // a system call a byte
            for (long failAt : {0L, 1L, 3L}) {
                for (uint32_t seed = 1; seed <= 3; ++seed) {
                    SCOPED_TRACE("length " + std::to_string(length) + ", limit " +
                                 std::to_string(limit) + ", failing read " +
                                 std::to_string(failAt) + ", seed " + std::to_string(seed));
                    std::vector<int64_t> fromFile, fromMemory;
                    long fileReads = 0, memoryReads = 0;
                    {
                        test::ScopedReadFaults faults(limit, failAt, seed == 3);
                        FileStream file;
                        ASSERT_TRUE(file.Open(path.c_str()));
                        EXPECT_EQ(file.Size(), static_cast<int64_t>(length));
                        fromFile = Trace(file, seed, limit == 0);
                        fileReads = faults.fills();
                    }
                    {
                        test::ScopedReadFaults faults(limit, failAt, seed == 3);
                        test::ContentStream memory(part);
                        ASSERT_TRUE(memory.opened());
                        EXPECT_EQ(memory.stream().Size(), static_cast<int64_t>(length));
                        fromMemory = Trace(memory.stream(), seed, limit == 0);
                        memoryReads = faults.fills();
                    }
                    ASSERT_EQ(fromMemory, fromFile);
                    EXPECT_EQ(memoryReads, fileReads);
                }
            }
        }
    }
}

TEST(MemoryStream, ClosesAndReopensLikeAFile) {
    std::string content = "abc";
    FileStream stream;
    ASSERT_TRUE(stream.OpenMemory(content.data(), content.size()));
    EXPECT_TRUE(stream.IsOpen());
    EXPECT_EQ(test::NextByte(stream), 'a');
    EXPECT_EQ(stream.LastOpenFailure(), FileStream::OpenFailure::None);
    stream.Close();
    EXPECT_FALSE(stream.IsOpen());
    EXPECT_EQ(stream.Tell(), -1);
    EXPECT_EQ(stream.Size(), -1);
    EXPECT_FALSE(stream.Seek(0));
    EXPECT_EQ(test::NextByte(stream), -1);
    // A file opened after the memory is read from the file, from its start.
    test::TempDir dir;
    ASSERT_TRUE(stream.Open(dir.Write("f", "xyz").c_str()));
    EXPECT_EQ(test::NextByte(stream), 'x');
    ASSERT_TRUE(stream.OpenMemory(content.data(), content.size()));
    EXPECT_EQ(test::NextByte(stream), 'a');
    EXPECT_EQ(stream.Tell(), 1);
}

// A work file is written through a buffer that grows once the file proves
// large: whatever the mix of in-place writes and copies, every byte lands in
// its place, a small file takes one system write, and a large one about one
// for every 256 KiB, also when the same writer goes on to the next file.
TEST(OutputFileBlocks, LargeFilesAreWrittenInLargerBlocksWithEveryByteInPlace) {
    test::TempDir dir;
    std::mt19937 random(256);
    OutputFile output;
    for (size_t size : {size_t{1000}, size_t{3} << 20, size_t{70000}, size_t{2} << 20}) {
        std::string expected(size, '\0');
        for (char& c : expected) c = static_cast<char>(random());
        const std::string path = dir.File("out" + std::to_string(size));
        test::ScopedWriteFaults counted;
        ASSERT_TRUE(output.Create(path.c_str()));
        for (size_t done = 0; done < size;) {
            size_t piece = std::min<size_t>(size - done, 1 + random() % 90000);
            if (random() % 2 && piece <= OutputFile::kBufferSize) {
                unsigned char* room = output.Reserve(piece);
                ASSERT_NE(room, nullptr);
                ASSERT_GE(output.Room(), piece);
                std::copy_n(expected.data() + done, piece, room);
                output.Commit(piece);
            } else {
                ASSERT_TRUE(output.WriteAll(expected.data() + done, piece));
            }
            done += piece;
        }
        ASSERT_TRUE(output.Close());
        EXPECT_EQ(test::ReadFile(path), expected) << size;
        const long writes = counted.steps() - 2;  // less the open and the close
        if (size < OutputFile::kBufferSize) {
            EXPECT_EQ(writes, 1);
        }
        EXPECT_LE(writes, static_cast<long>(2 + 2 * size / OutputFile::kLargeBufferSize)) << size;
    }
}

}  // namespace
}  // namespace mimex
