#include "util/pereader.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <sys/stat.h>
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace pe {

namespace {

// Layout of the headers (offsets in bytes).
constexpr std::uint64_t kDosHeaderSize = 64;
constexpr std::uint64_t kLfanewOffset = 60;
constexpr std::size_t kFileHeaderSize = 20;
constexpr std::size_t kSectionHeaderSize = 40;
constexpr std::uint16_t kMagicPe32 = 0x10B;
constexpr std::uint16_t kMagicPe32Plus = 0x20B;
constexpr std::uint32_t kResourceDirectoryIndex = 2;
constexpr std::uint32_t kRtVersion = 16;
constexpr std::uint32_t kRtIcon = 3;
constexpr std::uint32_t kRtGroupIcon = 14;
// The largest icon a group can list is 256 x 256 at 32 bits with its mask: a little over 270 KiB.
constexpr std::size_t kMaxIconBytes = 1u << 20;
constexpr int kMaxIconSide = 256;
// The version functions look only at the resource numbered VS_VERSION_INFO; one filed under another number
// is not the file's version.
constexpr std::uint32_t kVersionInfoId = 1;
constexpr std::size_t kFixedFileInfoSize = 52;
// A version resource states its own length in 16 bits, so it never needs more than this.
constexpr std::size_t kMaxVersionBlock = 0xFFFF;

std::uint16_t le16(const unsigned char *p) { return std::uint16_t(p[0] | (p[1] << 8)); }
std::uint32_t le32(const unsigned char *p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

bool read16(Source &src, std::uint64_t offset, std::uint16_t *out)
{
    unsigned char b[2];
    if (!src.read(offset, b, sizeof b))
        return false;
    *out = le16(b);
    return true;
}

bool read32(Source &src, std::uint64_t offset, std::uint32_t *out)
{
    unsigned char b[4];
    if (!src.read(offset, b, sizeof b))
        return false;
    *out = le32(b);
    return true;
}

struct Section {
    std::uint32_t virtualAddress;
    std::uint32_t rawSize;
    std::uint32_t rawPointer;
};

// What the version lookup needs from the headers.
struct Image {
    std::vector<Section> sections;
    std::uint32_t resourceRva = 0;
};

bool readImage(Source &src, Image *image)
{
    unsigned char dos[kDosHeaderSize];
    if (!src.read(0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z')
        return false;
    const std::uint64_t peOffset = le32(dos + kLfanewOffset);
    unsigned char signature[4];
    if (!src.read(peOffset, signature, sizeof signature) || std::memcmp(signature, "PE\0\0", 4) != 0)
        return false;
    unsigned char fileHeader[kFileHeaderSize];
    if (!src.read(peOffset + 4, fileHeader, sizeof fileHeader))
        return false;
    const std::uint16_t sectionCount = le16(fileHeader + 2);
    const std::uint16_t optionalSize = le16(fileHeader + 16);
    const std::uint64_t optional = peOffset + 4 + kFileHeaderSize;

    std::uint16_t magic = 0;
    if (optionalSize < 2 || !read16(src, optional, &magic))
        return false;
    std::uint32_t countOffset = 0;   // NumberOfRvaAndSizes within the optional header
    if (magic == kMagicPe32)
        countOffset = 92;
    else if (magic == kMagicPe32Plus)
        countOffset = 108;
    else
        return false;
    const std::uint32_t directories = countOffset + 4;
    std::uint32_t directoryCount = 0;
    if (std::uint32_t(optionalSize) < directories || !read32(src, optional + countOffset, &directoryCount))
        return false;
    const std::uint32_t resourceEntry = directories + kResourceDirectoryIndex * 8;
    // The entry must be both counted and inside the optional header the file header declares.
    if (directoryCount <= kResourceDirectoryIndex || std::uint32_t(optionalSize) < resourceEntry + 8)
        return false;
    std::uint32_t resourceSize = 0;
    if (!read32(src, optional + resourceEntry, &image->resourceRva) ||
        !read32(src, optional + resourceEntry + 4, &resourceSize))
        return false;
    if (image->resourceRva == 0 || resourceSize == 0)
        return false;

    const std::uint64_t table = optional + optionalSize;
    image->sections.clear();
    image->sections.reserve(sectionCount);
    for (std::uint32_t i = 0; i < sectionCount; ++i) {
        unsigned char header[kSectionHeaderSize];
        if (!src.read(table + std::uint64_t(i) * kSectionHeaderSize, header, sizeof header))
            return false;
        image->sections.push_back({le32(header + 12), le32(header + 16), le32(header + 20)});
    }
    return true;
}

// The file offset of `length` bytes at `rva`, when they all lie in one section's raw data.
bool rvaToOffset(const Image &image, std::uint32_t rva, std::uint64_t length, std::uint64_t *offset)
{
    for (const Section &s : image.sections) {
        if (rva < s.virtualAddress)
            continue;
        const std::uint64_t delta = std::uint64_t(rva) - s.virtualAddress;
        if (delta >= s.rawSize || length > s.rawSize - delta)
            continue;
        *offset = std::uint64_t(s.rawPointer) + delta;
        return true;
    }
    return false;
}

// One level of the resource tree: the entry with the given number, or the first entry when id is 0.
// Returns the entry's OffsetToData field (relative to the resource root).
bool findResourceEntry(Source &src, const Image &image, std::uint32_t directory, std::uint32_t id,
                       std::uint32_t *target)
{
    const std::uint64_t rva = std::uint64_t(image.resourceRva) + directory;
    std::uint64_t at = 0;
    if (rva > 0xFFFFFFFFu || !rvaToOffset(image, std::uint32_t(rva), 16, &at))
        return false;
    unsigned char header[16];
    if (!src.read(at, header, sizeof header))
        return false;
    const std::uint32_t named = le16(header + 12);
    const std::uint32_t ids = le16(header + 14);
    // Named entries come first; a numbered type such as RT_VERSION is among the id entries after them.
    const std::uint32_t first = id == 0 ? 0 : named;
    const std::uint32_t last = named + ids;
    for (std::uint32_t i = first; i < last; ++i) {
        unsigned char entry[8];
        if (!src.read(at + 16 + std::uint64_t(i) * 8, entry, sizeof entry))
            return false;
        const std::uint32_t name = le32(entry);
        if (id == 0 || name == id) {
            *target = le32(entry + 4);
            return true;
        }
    }
    return false;
}

constexpr std::uint32_t kSubdirectoryBit = 0x80000000u;

// The bytes of one resource: the given type, the given name (0: the first one), its first language. Data
// longer than maxSize is cut to maxSize when `cut`, else refused.
bool readResource(Source &src, const Image &image, std::uint32_t type, std::uint32_t name, std::size_t maxSize,
                  bool cut, std::vector<unsigned char> *data)
{
    std::uint32_t next = 0;
    // type, then name, then language: the first two must be subdirectories, the last a data entry.
    if (!findResourceEntry(src, image, 0, type, &next) || !(next & kSubdirectoryBit))
        return false;
    if (!findResourceEntry(src, image, next & ~kSubdirectoryBit, name, &next) || !(next & kSubdirectoryBit))
        return false;
    if (!findResourceEntry(src, image, next & ~kSubdirectoryBit, 0, &next) || (next & kSubdirectoryBit))
        return false;
    std::uint64_t entryOffset = 0;
    if (std::uint64_t(image.resourceRva) + next > 0xFFFFFFFFu ||
        !rvaToOffset(image, image.resourceRva + next, 16, &entryOffset))
        return false;
    unsigned char dataEntry[16];
    if (!src.read(entryOffset, dataEntry, sizeof dataEntry))
        return false;
    const std::uint32_t dataRva = le32(dataEntry);   // the data entry holds an RVA, not a tree offset
    std::uint64_t size = le32(dataEntry + 4);
    if (size > maxSize) {
        if (!cut)
            return false;
        size = maxSize;
    }
    std::uint64_t dataOffset = 0;
    if (!rvaToOffset(image, dataRva, size, &dataOffset))
        return false;
    data->resize(std::size_t(size));
    return src.read(dataOffset, data->data(), data->size());
}

// The bytes of the RT_VERSION resource number 1 (its first language), at most one block long.
bool readVersionBlock(Source &src, std::vector<unsigned char> *block)
{
    Image image;
    if (!readImage(src, &image))
        return false;
    return readResource(src, image, kRtVersion, kVersionInfoId, kMaxVersionBlock, true, block) && block->size() >= 6;
}

// One bitmap image of an icon resource: BITMAPINFOHEADER, palette, colour rows, mask rows, bottom-up.
bool decodeIconBitmap(const std::vector<unsigned char> &b, IconPixels *out)
{
    if (b.size() < 40)
        return false;
    const std::uint32_t headerSize = le32(&b[0]);
    const std::int32_t width = std::int32_t(le32(&b[4]));
    const std::int32_t doubledHeight = std::int32_t(le32(&b[8]));   // colour rows plus mask rows
    const std::uint16_t bits = le16(&b[14]);
    const std::uint32_t compression = le32(&b[16]);
    const std::uint32_t used = le32(&b[32]);
    if (headerSize < 40 || headerSize > b.size() || compression != 0)
        return false;
    const std::int32_t height = doubledHeight / 2;
    if (width <= 0 || width > kMaxIconSide || height <= 0 || height > kMaxIconSide)
        return false;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return false;
    const std::size_t maxColours = bits <= 8 ? std::size_t(1) << bits : 0;
    const std::size_t colours = bits <= 8 ? (used ? used : maxColours) : 0;
    if (colours > maxColours)
        return false;
    const std::size_t w = std::size_t(width);
    const std::size_t h = std::size_t(height);
    const std::size_t xorStride = (w * bits + 31) / 32 * 4;
    const std::size_t andStride = (w + 31) / 32 * 4;
    const std::size_t palette = headerSize;
    const std::size_t colourRows = palette + colours * 4;
    const std::size_t maskRows = colourRows + xorStride * h;
    const bool haveMask = b.size() >= maskRows + andStride * h;
    // Only a 32-bit image can do without its mask: its alpha says what is transparent.
    if (b.size() < maskRows || (!haveMask && bits != 32))
        return false;

    out->width = width;
    out->height = height;
    out->argb.assign(w * h, 0);
    bool anyAlpha = false;
    for (std::size_t y = 0; y < h; ++y) {
        const unsigned char *row = &b[colourRows + (h - 1 - y) * xorStride];
        for (std::size_t x = 0; x < w; ++x) {
            std::uint32_t pixel = 0;
            if (bits == 32) {
                pixel = std::uint32_t(row[x * 4 + 3]) << 24 | std::uint32_t(row[x * 4 + 2]) << 16 |
                        std::uint32_t(row[x * 4 + 1]) << 8 | row[x * 4];
                anyAlpha = anyAlpha || (pixel >> 24) != 0;
            } else if (bits == 24) {
                pixel = 0xFF000000u | std::uint32_t(row[x * 3 + 2]) << 16 | std::uint32_t(row[x * 3 + 1]) << 8 |
                        row[x * 3];
            } else if (bits == 16) {
                const std::uint16_t v = le16(row + x * 2);   // 5-5-5
                const auto scale = [](std::uint32_t c) { return (c << 3) | (c >> 2); };
                pixel = 0xFF000000u | scale((v >> 10) & 31) << 16 | scale((v >> 5) & 31) << 8 | scale(v & 31);
            } else {
                const std::size_t bitPos = x * bits;
                const unsigned shift = unsigned(8 - bits - bitPos % 8);
                const std::size_t index = (row[bitPos / 8] >> shift) & ((1u << bits) - 1);
                if (index < colours) {
                    const unsigned char *c = &b[palette + index * 4];
                    pixel = 0xFF000000u | std::uint32_t(c[2]) << 16 | std::uint32_t(c[1]) << 8 | c[0];
                }
            }
            out->argb[y * w + x] = pixel;
        }
    }
    // Without alpha of its own, a pixel is opaque unless its mask bit is set.
    if (!anyAlpha) {
        for (std::size_t y = 0; y < h; ++y) {
            const unsigned char *mask = haveMask ? &b[maskRows + (h - 1 - y) * andStride] : nullptr;
            for (std::size_t x = 0; x < w; ++x) {
                std::uint32_t &pixel = out->argb[y * w + x];
                const bool transparent = mask && ((mask[x / 8] >> (7 - x % 8)) & 1);
                pixel = transparent ? 0 : (pixel | 0xFF000000u);
            }
        }
    }
    return true;
}

std::size_t align4(std::size_t n) { return (n + 3) & ~std::size_t(3); }

// One node of a version resource: wLength, wValueLength, wType, a NUL-terminated UTF-16 key, the value
// and the children, each part starting on a 4-byte boundary of the block.
struct Node {
    std::size_t begin = 0;
    std::size_t end = 0;          // begin + wLength, within the parent
    std::size_t keyBegin = 0;
    std::size_t keyEnd = 0;       // position of the key's terminating NUL
    std::size_t value = 0;
    std::size_t valueBytes = 0;
    std::size_t children = 0;     // first child (may equal end)
};

bool parseNode(const std::vector<unsigned char> &b, std::size_t begin, std::size_t limit, Node *node)
{
    if (begin > limit || limit - begin < 6)
        return false;
    const std::size_t length = le16(&b[begin]);
    const std::size_t valueLength = le16(&b[begin + 2]);
    const std::uint16_t type = le16(&b[begin + 4]);
    if (length < 6 || length > limit - begin)
        return false;
    node->begin = begin;
    node->end = begin + length;
    node->keyBegin = begin + 6;
    std::size_t p = node->keyBegin;
    while (true) {
        if (p + 2 > node->end)
            return false;
        if (le16(&b[p]) == 0)
            break;
        p += 2;
    }
    node->keyEnd = p;
    node->value = align4(p + 2);
    // Text values count 16-bit characters, binary values count bytes.
    node->valueBytes = type == 1 ? valueLength * 2 : valueLength;
    if (node->value > node->end || node->valueBytes > node->end - node->value)
        return false;
    node->children = align4(node->value + node->valueBytes);
    if (node->children > node->end)
        node->children = node->end;
    return true;
}

// Keys compare without regard to ASCII case, as the system's query does.
bool keyEquals(const std::vector<unsigned char> &b, const Node &node, const char *key)
{
    std::size_t p = node.keyBegin;
    for (; *key; ++key, p += 2) {
        if (p >= node.keyEnd)
            return false;
        std::uint16_t c = le16(&b[p]);
        char k = *key;
        if (c >= 'A' && c <= 'Z')
            c = std::uint16_t(c - 'A' + 'a');
        if (k >= 'A' && k <= 'Z')
            k = char(k - 'A' + 'a');
        if (c != std::uint16_t(static_cast<unsigned char>(k)))
            return false;
    }
    return p == node.keyEnd;
}

bool findChild(const std::vector<unsigned char> &b, const Node &parent, const char *key, Node *child)
{
    std::size_t p = parent.children;
    while (p + 6 <= parent.end) {
        Node node;
        if (!parseNode(b, p, parent.end, &node))
            return false;
        if (keyEquals(b, node, key)) {
            *child = node;
            return true;
        }
        p = align4(node.end);   // end > begin, so the walk always moves forward
    }
    return false;
}

} // namespace

MemorySource::MemorySource(const void *data, std::size_t size)
    : m_data(static_cast<const unsigned char *>(data)), m_size(data ? size : 0)
{
}

bool MemorySource::read(std::uint64_t offset, void *dst, std::size_t n)
{
    if (offset > m_size || n > m_size - offset)
        return false;
    if (n)
        std::memcpy(dst, m_data + offset, n);
    return true;
}

namespace {

// Only a regular file is read: a pipe, socket, device or folder at the path is not a file. Elsewhere than
// Windows the open itself must not wait (a pipe without a writer would hold it for ever), so it is made
// non-blocking and the descriptor checked before any read.
std::FILE *openRegular(const std::string &path)
{
#ifdef _WIN32
    std::FILE *file = std::fopen(path.c_str(), "rb");
    struct _stat64 st;
    if (file && (_fstat64(_fileno(file), &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG)) {
        std::fclose(file);
        return nullptr;
    }
    return file;
#else
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE *file = ::fdopen(fd, "rb");
    if (!file)
        ::close(fd);
    return file;
#endif
}

} // namespace

StdioSource::StdioSource(const std::string &path) : m_file(openRegular(path)) {}

StdioSource::~StdioSource()
{
    if (m_file)
        std::fclose(m_file);
}

bool StdioSource::read(std::uint64_t offset, void *dst, std::size_t n)
{
    if (!m_file || offset > std::uint64_t(0x7FFFFFFF))   // fseek takes a long: stay within every platform's
        return false;
    if (std::fseek(m_file, long(offset), SEEK_SET) != 0)
        return false;
    return std::fread(dst, 1, n, m_file) == n;
}

bool readMachine(Source &src, std::uint16_t *machine)
{
    unsigned char dos[kDosHeaderSize];
    if (!src.read(0, dos, sizeof dos))
        return false;
    unsigned char fileHeader[kFileHeaderSize];
    if (!src.read(std::uint64_t(le32(dos + kLfanewOffset)) + 4, fileHeader, sizeof fileHeader))
        return false;
    *machine = le16(fileHeader);
    return true;
}

bool isPe32(Source &src)
{
    std::uint16_t machine = 0;
    return readMachine(src, &machine) && machine == kMachineI386;
}

bool readFileVersion(Source &src, FileVersion *out)
{
    std::vector<unsigned char> block;
    if (!readVersionBlock(src, &block))
        return false;
    Node root;
    if (!parseNode(block, 0, block.size(), &root) || !keyEquals(block, root, "VS_VERSION_INFO"))
        return false;
    Node varFileInfo;
    Node translation;
    if (!findChild(block, root, "VarFileInfo", &varFileInfo) ||
        !findChild(block, varFileInfo, "Translation", &translation))
        return false;
    if (root.valueBytes < kFixedFileInfoSize)
        return false;
    const unsigned char *fixed = block.data() + root.value;
    const std::uint32_t ms = le32(fixed + 8);
    const std::uint32_t ls = le32(fixed + 12);
    out->part[0] = std::uint16_t(ms >> 16);
    out->part[1] = std::uint16_t(ms & 0xFFFF);
    out->part[2] = std::uint16_t(ls >> 16);
    out->part[3] = std::uint16_t(ls & 0xFFFF);
    return true;
}

bool readFirstIcon(Source &src, IconPixels *out, int size)
{
    Image image;
    std::vector<unsigned char> group;
    if (!readImage(src, &image) || !readResource(src, image, kRtGroupIcon, 0, 6 + 14 * 0xFFFF, false, &group))
        return false;
    // GRPICONDIR: reserved, type 1 (icons), count, then 14-byte entries.
    if (group.size() < 6 || le16(&group[2]) != 1)
        return false;
    const std::size_t count = std::min<std::size_t>(le16(&group[4]), (group.size() - 6) / 14);
    struct Candidate {
        int distance;
        int bits;
        std::uint16_t id;
    };
    std::vector<Candidate> candidates;
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char *e = &group[6 + i * 14];
        const int side = e[0] ? e[0] : kMaxIconSide;
        const int distance = side > size ? side - size : size - side;
        candidates.push_back({distance, le16(e + 6), le16(e + 12)});
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate &a, const Candidate &b) {
        return a.distance != b.distance ? a.distance < b.distance : a.bits > b.bits;
    });
    for (const Candidate &c : candidates) {
        std::vector<unsigned char> bitmap;
        if (c.id && readResource(src, image, kRtIcon, c.id, kMaxIconBytes, false, &bitmap) &&
            decodeIconBitmap(bitmap, out))
            return true;
    }
    *out = IconPixels();
    return false;
}

bool checkImage(Source &src, std::uint64_t fileSize, std::string *reason)
{
    const auto refuse = [reason](const char *text) {
        *reason = text;
        return false;
    };
    unsigned char dos[kDosHeaderSize];
    if (fileSize < kDosHeaderSize || !src.read(0, dos, sizeof dos))
        return refuse("shorter than a program file's first header");
    if (dos[0] != 'M' || dos[1] != 'Z')
        return refuse("no program file signature (MZ)");
    const std::uint64_t peOffset = le32(dos + kLfanewOffset);
    unsigned char signature[4];
    if (peOffset + 4 + kFileHeaderSize > fileSize || !src.read(peOffset, signature, sizeof signature))
        return refuse("its PE header lies past the end of the file");
    if (std::memcmp(signature, "PE\0\0", 4) != 0) {
        // 32-bit Windows still carries 16-bit (NE) and virtual device (LE) programs under these names:
        // whole or not, they are not PE images, and nothing here reads them.
        if (std::memcmp(signature, "NE", 2) == 0 || std::memcmp(signature, "LE", 2) == 0
            || std::memcmp(signature, "LX", 2) == 0) {
            reason->clear();
            return true;
        }
        return refuse("no PE signature");
    }
    unsigned char fileHeader[kFileHeaderSize];
    if (!src.read(peOffset + 4, fileHeader, sizeof fileHeader))
        return refuse("its PE header lies past the end of the file");
    const std::uint16_t sectionCount = le16(fileHeader + 2);
    const std::uint16_t optionalSize = le16(fileHeader + 16);
    const std::uint64_t optional = peOffset + 4 + kFileHeaderSize;
    std::uint16_t magic = 0;
    if (optionalSize < 2 || optional + optionalSize > fileSize || !read16(src, optional, &magic))
        return refuse("its optional header lies past the end of the file");
    std::uint32_t countOffset = 0;
    if (magic == kMagicPe32)
        countOffset = 92;
    else if (magic == kMagicPe32Plus)
        countOffset = 108;
    else
        return refuse("its optional header is neither PE32 nor PE32+");
    const std::uint64_t table = optional + optionalSize;
    if (table + std::uint64_t(sectionCount) * kSectionHeaderSize > fileSize)
        return refuse("its section table lies past the end of the file");
    for (std::uint32_t i = 0; i < sectionCount; ++i) {
        unsigned char header[kSectionHeaderSize];
        if (!src.read(table + std::uint64_t(i) * kSectionHeaderSize, header, sizeof header))
            return refuse("its section table cannot be read");
        const std::uint64_t rawSize = le32(header + 16);
        const std::uint64_t rawPointer = le32(header + 20);
        if (rawSize != 0 && rawPointer + rawSize > fileSize)
            return refuse("a section lies past the end of the file (a truncated image)");
    }
    // The certificate table's entry holds a file offset, not an RVA.
    constexpr std::uint32_t kSecurityDirectoryIndex = 4;
    std::uint32_t directoryCount = 0;
    const std::uint32_t securityEntry = countOffset + 4 + kSecurityDirectoryIndex * 8;
    if (std::uint32_t(optionalSize) >= securityEntry + 8 && read32(src, optional + countOffset, &directoryCount)
        && directoryCount > kSecurityDirectoryIndex) {
        std::uint32_t at = 0;
        std::uint32_t size = 0;
        if (read32(src, optional + securityEntry, &at) && read32(src, optional + securityEntry + 4, &size) && at != 0
            && size != 0 && std::uint64_t(at) + size > fileSize)
            return refuse("its signature lies past the end of the file (a truncated image)");
    }
    reason->clear();
    return true;
}

std::string fileVersionText(Source &src)
{
    FileVersion v;
    if (!readFileVersion(src, &v))
        return {};
    return std::to_string(v.part[0]) + '.' + std::to_string(v.part[1]) + '.' + std::to_string(v.part[2]) + '.' +
           std::to_string(v.part[3]);
}

} // namespace pe
