/*
 * zip_fixture.h -- little-endian field writers for building ZIP archives by
 * hand in the archive tests, and the smallest useful archive: one stored
 * member holding "x".
 */
#ifndef VORN_TESTS_ZIP_FIXTURE_H
#define VORN_TESTS_ZIP_FIXTURE_H

#include <stdint.h>

#include <string>

namespace zipfixture {

inline void put16(std::string &out, unsigned v)
{
    out += char(v & 0xff);
    out += char((v >> 8) & 0xff);
}

inline void put32(std::string &out, uint32_t v)
{
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

/* A ZIP archive with the one stored member name holding "x". */
inline std::string oneMemberZip(const std::string &name)
{
    const uint32_t crc = 0x8cdc1683; /* CRC-32 of "x" */
    std::string zip = "PK\x03\x04";
    put16(zip, 20), put16(zip, 0), put16(zip, 0), put16(zip, 0), put16(zip, 0);
    put32(zip, crc), put32(zip, 1), put32(zip, 1), put16(zip, unsigned(name.size())), put16(zip, 0);
    zip += name + "x";
    size_t central = zip.size();
    zip += "PK\x01\x02";
    put16(zip, 20), put16(zip, 20), put16(zip, 0), put16(zip, 0), put16(zip, 0), put16(zip, 0);
    put32(zip, crc), put32(zip, 1), put32(zip, 1), put16(zip, unsigned(name.size()));
    put16(zip, 0), put16(zip, 0), put16(zip, 0), put16(zip, 0), put32(zip, 0), put32(zip, 0);
    zip += name;
    size_t centralSize = zip.size() - central;
    zip += "PK\x05\x06";
    put16(zip, 0), put16(zip, 0), put16(zip, 1), put16(zip, 1);
    put32(zip, uint32_t(centralSize)), put32(zip, uint32_t(central)), put16(zip, 0);
    return zip;
}

} // namespace zipfixture

#endif /* VORN_TESTS_ZIP_FIXTURE_H */
