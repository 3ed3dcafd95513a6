/*
 * Checks ParseByteSize() against two tables: texts with the byte count they must give, and texts
 * that must throw a HostError whose message begins with the quoted text and the reason.
 */
#include "Tembra/ByteSize.h"
#include "Tembra/HostError.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace Tembra {
namespace {

TEST(ByteSize, WholeBytesOrBinaryUnits) {
  // The last two entries touch the 64-bit limit: 2^64 - 1 in plain bytes, and 16777215T, which is
  // (2^24 - 1) * 2^40. One T more is 2^64 and belongs to the errors below.
  const std::pair<const char*, std::uint64_t> sizes[] = {
      {"0", 0}, {"4096", 4096}, {"1K", 1024}, {"512M", 512ull << 20}, {"4G", 4ull << 30}, {"2T", 2ull << 40},
      {"18446744073709551615", 18446744073709551615ull}, {"16777215T", 16777215ull << 40},
  };
  for (const auto& [text, bytes] : sizes) EXPECT_EQ(ParseByteSize(text), bytes) << text;
}

TEST(ByteSize, AnythingElseIsAnErrorQuotingTheText) {
  const std::pair<const char*, const char*> bad[] = {
      {"", "is not a size"},          {"G", "is not a size"},        {"-1", "is not a size"},
      {"1.5G", "is not a size"},      {"4g", "is not a size"},       {"4GB", "is not a size"},
      {" 4G", "is not a size"},       {"16777216T", "is too large"}, {"99999999999999999999", "is too large"},
  };
  for (const auto& [text, why] : bad) {
    try {
      ParseByteSize(text);
      ADD_FAILURE() << "no error for '" << text << "'";
    } catch (const HostError& e) {
      EXPECT_EQ(std::string(e.what()).find("the size '" + std::string(text) + "' " + why), 0u) << e.what();
    }
  }
}

}  // namespace
}  // namespace Tembra
