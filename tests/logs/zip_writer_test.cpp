#include <random>
#include <string_view>

#include <gtest/gtest.h>
#include <sys/mman.h>

#include "fakes/temp_folder.h"
#include "logs/zip_tools.h"
#include "logs/zip_writer.h"

namespace velmora::logs {
namespace {

using velmora::testing::TempFolder;

TEST(DosTime, TwoSecondResolutionFromUtc) {
  // 2025-03-04 10:11:13 UTC
  DosTime t = dos_time_from_utc(1741083073);
  EXPECT_EQ(t.date, ((2025 - 1980) << 9) | (3 << 5) | 4);
  EXPECT_EQ(t.time, (10 << 11) | (11 << 5) | 6);
}

TEST(ZipWriter, WritesDeflateEntriesThatUnzipReadsBack) {
  TempFolder dir;
  auto zip_path = dir.path() / "out.zip";
  auto fd = create_truncated(zip_path);
  ASSERT_TRUE(fd);
  std::mt19937 gen(7);
  std::string noise(300'000, '\0');
  for (auto& c : noise) {
    c = static_cast<char>(gen());
  }
  {
    ZipWriter zip(*fd);
    ZipEntryOptions options;
    options.modified = dos_time_from_utc(1741083072);
    ASSERT_TRUE(zip.start_entry("a.txt", options));
    ASSERT_TRUE(zip.write("hello "));
    ASSERT_TRUE(zip.write("world"));
    ASSERT_TRUE(zip.start_entry("noise.bin", options));
    ASSERT_TRUE(zip.write(noise));
    ASSERT_TRUE(zip.start_entry("空.log", options));
    ASSERT_TRUE(zip.finish());
    EXPECT_TRUE(zip.finish());  // a second finish does nothing
  }
  ASSERT_TRUE(testing::zip_is_valid(zip_path));
  auto rows = testing::list_zip(zip_path);
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& row : rows) {
    EXPECT_EQ(row.mode, "-rwxr-xr-x");
    EXPECT_EQ(row.method, "defN");
    EXPECT_EQ(row.stamp, "20250304.101112");
  }
  EXPECT_EQ(rows[2].name, "空.log");
  EXPECT_EQ(testing::zip_member(zip_path, "a.txt"), "hello world");
  EXPECT_EQ(testing::zip_member(zip_path, "noise.bin"), noise);
}

TEST(ZipWriter, FinishWithNoEntryIsAnEmptyValidArchive) {
  TempFolder dir;
  auto zip_path = dir.path() / "empty.zip";
  auto fd = create_truncated(zip_path);
  ASSERT_TRUE(fd);
  ZipWriter zip(*fd);
  ASSERT_TRUE(zip.finish());
  EXPECT_EQ(std::filesystem::file_size(zip_path), 22u);  // only the end record
  EXPECT_TRUE(testing::list_zip(zip_path).empty());
}

TEST(ZipWriter, SizesPast4GiBAreRefusedNotWrapped) {
  TempFolder dir;
  auto zip_path = dir.path() / "big.zip";
  auto fd = create_truncated(zip_path);
  ASSERT_TRUE(fd);
  // 4 GiB of address space that is never touched: the writer must refuse it before reading.
  constexpr std::size_t kFourGiB = std::size_t{1} << 32;
  void* region =
      ::mmap(nullptr, kFourGiB, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(region, MAP_FAILED);
  const std::string_view four_gib(static_cast<const char*>(region), kFourGiB);
  const std::string refused = "\"big.bin\" does not fit: a ZIP without ZIP64 holds at most 4 GiB";
  {
    ZipWriter zip(*fd);
    ZipEntryOptions options;
    ASSERT_TRUE(zip.start_entry("a.txt", options));
    ASSERT_TRUE(zip.write("hello"));
    ASSERT_TRUE(zip.start_entry("big.bin", options));
    ASSERT_TRUE(zip.write("x"));
    auto wrote = zip.write(four_gib);  // 4 GiB + 1 byte in all
    ASSERT_FALSE(wrote);
    EXPECT_EQ(wrote.error(), refused);
    EXPECT_FALSE(zip.write("more"));  // the refused entry is gone, not reopened

    ASSERT_TRUE(zip.start_entry("big.bin", options));
    auto declared = zip.expect_size(kFourGiB);
    ASSERT_FALSE(declared);
    EXPECT_EQ(declared.error(), refused);

    ASSERT_TRUE(zip.start_entry("c.txt", options));  // written where the refused ones began
    ASSERT_TRUE(zip.write("after"));
    ASSERT_TRUE(zip.finish());
  }
  ::munmap(region, kFourGiB);
  ASSERT_TRUE(testing::zip_is_valid(zip_path));
  auto rows = testing::list_zip(zip_path);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].name, "a.txt");
  EXPECT_EQ(rows[1].name, "c.txt");
  EXPECT_EQ(testing::zip_member(zip_path, "c.txt"), "after");
}

TEST(CreateTruncated, ExclusiveRefusesAnExistingPath) {
  TempFolder dir;
  auto planted = dir.write("x.zip", "planted");
  EXPECT_FALSE(create_truncated(planted, true));
  auto fd = create_truncated(planted, false);
  ASSERT_TRUE(fd);
  ::close(*fd);
  EXPECT_EQ(std::filesystem::file_size(planted), 0u);
}

}  // namespace
}  // namespace velmora::logs
