#include "core/pereader.h"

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

// The bytes of the RT_VERSION resource number 1 (its first language), at most one block long.
bool readVersionBlock(Source &src, std::vector<unsigned char> *block)
{
    Image image;
    if (!readImage(src, &image))
        return false;
    std::uint32_t next = 0;
    // type, then name, then language: the first two must be subdirectories, the last a data entry.
    if (!findResourceEntry(src, image, 0, kRtVersion, &next) || !(next & kSubdirectoryBit))
        return false;
    if (!findResourceEntry(src, image, next & ~kSubdirectoryBit, kVersionInfoId, &next) || !(next & kSubdirectoryBit))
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
    if (size > kMaxVersionBlock)
        size = kMaxVersionBlock;
    std::uint64_t dataOffset = 0;
    if (size < 6 || !rvaToOffset(image, dataRva, size, &dataOffset))
        return false;
    block->resize(std::size_t(size));
    return src.read(dataOffset, block->data(), block->size());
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

std::string fileVersionText(Source &src)
{
    FileVersion v;
    if (!readFileVersion(src, &v))
        return {};
    return std::to_string(v.part[0]) + '.' + std::to_string(v.part[1]) + '.' + std::to_string(v.part[2]) + '.' +
           std::to_string(v.part[3]);
}

} // namespace pe
