/*
 * zip_fixture.h -- little-endian field writers for building ZIP archives by
 * hand in the archive tests, the smallest useful archive (one stored member
 * holding "x") and archives of empty members with given names.
 */
#ifndef VORN_TESTS_ZIP_FIXTURE_H
#define VORN_TESTS_ZIP_FIXTURE_H

#include <stdint.h>

#include <string>
#include <vector>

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

/* A stored ZIP image of empty members with these names, in this order (no
 * local header has a name of its own beyond the entry's). With offsets, it
 * gets each entry's local header offset. */
inline std::string namesZip(const std::vector<std::string> &names, std::vector<uint32_t> *offsets = nullptr)
{
    std::string image;
    std::string directory;
    for (const std::string &name : names) {
        uint32_t offset = uint32_t(image.size());
        if (offsets != nullptr) {
            offsets->push_back(offset);
        }
        put32(image, 0x04034b50);
        put16(image, 20), put16(image, 0), put16(image, 0), put16(image, 0), put16(image, 0);
        put32(image, 0), put32(image, 0), put32(image, 0);
        put16(image, unsigned(name.size())), put16(image, 0);
        image += name;
        put32(directory, 0x02014b50);
        put16(directory, 20), put16(directory, 20), put16(directory, 0), put16(directory, 0), put16(directory, 0),
            put16(directory, 0);
        put32(directory, 0), put32(directory, 0), put32(directory, 0);
        put16(directory, unsigned(name.size())), put16(directory, 0), put16(directory, 0), put16(directory, 0),
            put16(directory, 0);
        put32(directory, 0), put32(directory, offset);
        directory += name;
    }
    uint32_t at = uint32_t(image.size());
    image += directory;
    put32(image, 0x06054b50);
    put16(image, 0), put16(image, 0), put16(image, unsigned(names.size())), put16(image, unsigned(names.size()));
    put32(image, uint32_t(directory.size())), put32(image, at), put16(image, 0);
    return image;
}

} // namespace zipfixture

#endif /* VORN_TESTS_ZIP_FIXTURE_H */
