#pragma once
// Common machinery of every message digest: the abstract hash object with its Init / Update /
// Final / Burn life cycle, the stream and string feeding operations and the digest exception.
//
// Life cycle: a new object is not initialised. Init() starts a digest, Update() feeds bytes,
// Final() writes the digest (GetHashSize() / 8 bytes) and burns the object, so the next digest
// needs Init() again. Update() and Final() on an object that is not initialised throw EDCP_hash
// with "Hash not initialized" and leave the object unchanged. One object is used by one thread at
// a time; separate objects are independent.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quindrell::crypto {

class EDCP_hash : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Algorithm identifiers returned by GetId().
inline constexpr std::int32_t DCP_SHA1 = 2;
inline constexpr std::int32_t DCP_RIPEMD160 = 10;
inline constexpr std::int32_t DCP_MD5 = 16;
inline constexpr std::int32_t DCP_SHA256 = 28;
inline constexpr std::int32_t DCP_SHA384 = 29;
inline constexpr std::int32_t DCP_SHA512 = 30;

class TDCP_hash {
public:
    TDCP_hash() = default;
    virtual ~TDCP_hash() = default;

    // Identity of the algorithm; the base values are -1, "" and -1.
    virtual std::int32_t GetId() const { return -1; }
    virtual std::string GetAlgorithm() const { return {}; }
    // Digest size in bits.
    virtual std::int32_t GetHashSize() const { return -1; }
    // True when the class's stored test vectors pass (run on a fresh object of the same class).
    virtual bool SelfTest() const { return false; }

    // Burn, then load the initial chaining values and mark the object initialised.
    virtual void Init() = 0;
    // Complete the message, write GetHashSize() / 8 bytes to digest, then Burn.
    virtual void Final(void* digest) = 0;
    // Wipe all state (length, buffer, chaining value) and mark the object not initialised.
    virtual void Burn() = 0;
    // Add len bytes to the message; len = 0 changes nothing (but still requires Init).
    virtual void Update(const void* buf, std::size_t len) = 0;

    // Reads `size` bytes from the stream's current position in chunks of 8,192 bytes and feeds
    // each chunk with the count actually read. A stream that ends early feeds only what it had;
    // exceptions of the stream pass through.
    void UpdateStream(std::istream& stream, std::uint64_t size);
    // Update with the bytes of the text.
    void UpdateStr(std::string_view text);

    bool Initialized() const { return fInitialized; }
    std::size_t DigestSize() const { return static_cast<std::size_t>(GetHashSize()) / 8; }

protected:
    [[noreturn]] static void throwNotInitialized();
    void requireInitialized() const {
        if (!fInitialized) throwNotInitialized();
    }

    bool fInitialized = false;
};

enum class HashKind { MD5, SHA1, SHA256, SHA384, SHA512, RIPEMD160 };

// A new, not yet initialised hash object of the given kind.
std::unique_ptr<TDCP_hash> makeHash(HashKind kind);

}  // namespace quindrell::crypto
