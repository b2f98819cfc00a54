// Large blocks (core/large_block.hpp): alignment and use of every size, and a
// released block of 2 MB or more given back to the system, so that blocks
// made and released in every run of a band do not pile up in the process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/large_block.hpp"

namespace {

TEST(LargeBlock, AlignedUsableAndGivenBack) {
  // largest first, as a run makes its arrays
  const std::size_t sizes[] = {30 * rp::kHugePage + 9,
                               14680064 + 5,
                               rp::kHugePage + 1,
                               rp::kHugePage,
                               rp::kHugePage - 1,
                               4096,
                               1};
  for (const std::size_t bytes : sizes) {
    SCOPED_TRACE(bytes);
    // made and released again and again, with a small block made between,
    // as a solver's scratch is in every run
    for (int round = 0; round < 3; ++round) {
      void* small = rp::allocate_large(64);
      auto* p = static_cast<unsigned char*>(rp::allocate_large(bytes));
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % rp::large_alignment(bytes), 0u);
      std::memset(p, 0xa5, bytes);
      EXPECT_EQ(p[0], 0xa5);
      EXPECT_EQ(p[bytes - 1], 0xa5);
      rp::release_large(p, bytes);
#if defined(__linux__) && !defined(RP_ADDRESS_SANITIZER)
      // no page of a released block of huge pages is mapped any more
      if (bytes >= rp::kHugePage) {
        const std::size_t len = (bytes + rp::kHugePage - 1) / rp::kHugePage * rp::kHugePage;
        std::vector<unsigned char> resident(len / 4096);
        errno = 0;
        EXPECT_EQ(mincore(p, len, resident.data()), -1) << "round " << round;
        EXPECT_EQ(errno, ENOMEM) << "round " << round;
      }
#endif
      rp::release_large(small, 64);
    }
  }
}

// A vector on large blocks grows, keeps its entries and releases its blocks.
TEST(LargeBlock, VectorGrowsAcrossTheHugePageSize) {
  std::vector<std::int32_t, rp::LargeAllocator<std::int32_t>> v;
  const std::size_t n = 3 * rp::kHugePage / sizeof(std::int32_t) + 7;
  for (std::size_t i = 0; i < n; ++i) v.push_back(static_cast<std::int32_t>(i * 3));
  for (std::size_t i = 0; i < n; i += 4099) ASSERT_EQ(v[i], static_cast<std::int32_t>(i * 3));
  EXPECT_EQ(v.back(), static_cast<std::int32_t>((n - 1) * 3));
  v.assign(10, 1);
  v.shrink_to_fit();
  EXPECT_EQ(v.size(), 10u);
}

}  // namespace
