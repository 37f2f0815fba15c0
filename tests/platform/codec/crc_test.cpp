/*
 * Runs each CRC through its byte, block and string functions and compares the results with known
 * check values. One template does this for all widths, since the functions share the pattern of
 * taking the running value and returning the next.
 */
#include "qel/crc.hpp"

#include <gtest/gtest.h>

namespace {

template <typename Word>
struct Family {
    Word (*byte)(Word, std::uint8_t);
    Word (*block)(Word, const void*, std::size_t);
    Word (*string)(Word, const char*);
};

// `check` is the published value for "123456789", before any final inversion.
template <typename Word>
void verify(const Family<Word>& family, Word initial, Word check) {
    EXPECT_EQ(family.block(initial, "123456789", 9), check);
    // Splitting the input as "1", "234" and "56789" must give the same value as one block, so the
    // functions can be mixed freely.
    EXPECT_EQ(family.string(family.block(family.byte(initial, '1'), "234", 3), "56789"), check);
    EXPECT_EQ(family.block(check, nullptr, 0), check);
    // A char may be signed, so 0xFF must not be sign-extended on its way into the CRC.
    EXPECT_EQ(family.string(initial, "\xFF"), family.byte(initial, 0xFF));
}

TEST(Crc, GivesThePublishedCheckValues) {
    verify<std::uint8_t>({qel::crc8UpdateByte, qel::crc8UpdateBlock, qel::crc8UpdateString}, 0, 0xA1);
    verify<std::uint16_t>({qel::crc16UpdateByte, qel::crc16UpdateBlock, qel::crc16UpdateString}, 0xFFFF,
                          0x29B1);
    // The published value includes a final inversion that these functions leave to the caller,
    // hence 0x340BC6D9 here.
    verify<std::uint32_t>({qel::crc32UpdateByte, qel::crc32UpdateBlock, qel::crc32UpdateString}, ~0U,
                          ~0xCBF43926);
    verify<std::uint32_t>({qel::crc32cUpdateByte, qel::crc32cUpdateBlock, qel::crc32cUpdateString}, ~0U,
                          ~0xE3069283);
}

}  // namespace
