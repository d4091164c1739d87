#pragma once
// Reads the few things FixWarden needs from a Windows executable (PE32 or PE32+): the machine of its file
// header and the file version of its version resource. Plain C++17 without Qt, so the same code answers on
// every platform and can be compiled for Windows and compared with the system's own version calls.
//
// Every offset and size taken from the file is checked against the data before it is used: a truncated,
// damaged or hostile file gives false or "", never a read outside the data.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace pe {

constexpr std::uint16_t kMachineI386 = 0x014C;
constexpr std::uint16_t kMachineAmd64 = 0x8664;

// Random access to the bytes of one image. read() fills dst with exactly n bytes from offset, or returns
// false (past the end, I/O error) and leaves dst unspecified.
class Source {
public:
    virtual ~Source() = default;
    virtual bool read(std::uint64_t offset, void *dst, std::size_t n) = 0;
};

// An image already in memory. The bytes are not copied and must outlive the source.
class MemorySource final : public Source {
public:
    MemorySource(const void *data, std::size_t size);
    bool read(std::uint64_t offset, void *dst, std::size_t n) override;

private:
    const unsigned char *m_data;
    std::size_t m_size;
};

// An image in a file opened through stdio (narrow path, as the C library takes it).
class StdioSource final : public Source {
public:
    explicit StdioSource(const std::string &path);
    ~StdioSource() override;
    StdioSource(const StdioSource &) = delete;
    StdioSource &operator=(const StdioSource &) = delete;

    bool isOpen() const { return m_file != nullptr; }
    bool read(std::uint64_t offset, void *dst, std::size_t n) override;

private:
    std::FILE *m_file = nullptr;
};

// The four halves of VS_FIXEDFILEINFO's file version, most significant first.
struct FileVersion {
    std::uint16_t part[4] = {0, 0, 0, 0};
};

// The machine field of the file header: the 32-bit offset at byte 60 of the DOS header points at the
// "PE\0\0" signature, the file header follows it. Like the loader's quick width test this does not check
// the signatures. False when the file is too short for either header.
bool readMachine(Source &src, std::uint16_t *machine);

// True when the machine field is i386 (a 32-bit image).
bool isPe32(Source &src);

// The file version of the RT_VERSION resource, answered as the version functions of Windows answer it:
// the image must carry the "MZ" and "PE" signatures and a PE32 or PE32+ optional header, the resource must
// hold a "\VarFileInfo\Translation" entry and a VS_FIXEDFILEINFO. False when any of that is missing.
bool readFileVersion(Source &src, FileVersion *out);

// Whether the image is whole as the loader needs it: the "MZ" and "PE" signatures, a PE32 or PE32+
// optional header inside the file, the section table and every section's raw data inside fileSize bytes,
// and the certificate table (which signed images carry at their very end) inside it too. False with the
// first fault in *reason (plain English) for a damaged or truncated image; a version resource is not
// required. A 16-bit (NE) or virtual device (LE, LX) program is not read further and passes.
bool checkImage(Source &src, std::uint64_t fileSize, std::string *reason);

// "a.b.c.d" in decimal, or "" when the image has no readable version resource.
std::string fileVersionText(Source &src);

// An icon's pixels, rows top to bottom, each 0xAARRGGBB with straight alpha.
struct IconPixels {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> argb;
};

// The first icon group of the image (RT_GROUP_ICON: the first name, its first language), the icon the
// shell shows for the file. Of the group's bitmap images the one nearest to `size` pixels square is taken,
// the deepest colour first among equals; images stored as PNG are passed over. Uncompressed bitmaps of
// 1, 4, 8, 16, 24 and 32 bits are read; the AND mask makes pixels transparent unless a 32-bit image
// carries alpha of its own. False when the image has no such icon or none can be read.
bool readFirstIcon(Source &src, IconPixels *out, int size = 32);

} // namespace pe
