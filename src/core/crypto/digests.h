#pragma once
// The message digests: MD5 (RFC 1321), SHA-1, SHA-256, SHA-384, SHA-512 (FIPS 180-4) and
// RIPEMD-160, each as a TDCP_hash class and as a one-shot function.
//
// SHA-256 (and SHA-1) use the x86 SHA extensions when the processor has them, chosen at run time;
// the portable code is used otherwise, and tests can force either path.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "core/crypto/hash.h"

namespace quindrell::crypto {

namespace detail {

// State of the engine shared by the digests with 64-byte blocks and 32-bit words.
template <std::size_t Words>
struct Engine64 {
    std::uint64_t lenBits = 0;  // message length in bits modulo 2^64
    std::uint32_t index = 0;    // bytes waiting in buffer (0..63)
    std::array<std::uint32_t, Words> hash{};
    std::array<std::uint8_t, 64> buffer{};
};

// State of the engine of SHA-384 and SHA-512 (128-byte blocks, 64-bit words, 128-bit length).
struct Engine128 {
    std::uint64_t lenHi = 0;
    std::uint64_t lenLo = 0;
    std::uint32_t index = 0;  // bytes waiting in buffer (0..127)
    std::array<std::uint64_t, 8> hash{};
    std::array<std::uint8_t, 128> buffer{};
};

}  // namespace detail

class TDCP_md5 final : public TDCP_hash {
public:
    ~TDCP_md5() override;
    std::int32_t GetId() const override { return DCP_MD5; }
    std::string GetAlgorithm() const override { return "MD5"; }
    std::int32_t GetHashSize() const override { return 128; }
    bool SelfTest() const override;
    void Init() override;
    void Final(void* digest) override;
    void Burn() override;
    void Update(const void* buf, std::size_t len) override;

private:
    detail::Engine64<4> s_;
};

class TDCP_sha1 final : public TDCP_hash {
public:
    ~TDCP_sha1() override;
    std::int32_t GetId() const override { return DCP_SHA1; }
    std::string GetAlgorithm() const override { return "SHA1"; }
    std::int32_t GetHashSize() const override { return 160; }
    bool SelfTest() const override;
    void Init() override;
    void Final(void* digest) override;
    void Burn() override;
    void Update(const void* buf, std::size_t len) override;

private:
    detail::Engine64<5> s_;
};

class TDCP_sha256 final : public TDCP_hash {
public:
    ~TDCP_sha256() override;
    std::int32_t GetId() const override { return DCP_SHA256; }
    std::string GetAlgorithm() const override { return "SHA256"; }
    std::int32_t GetHashSize() const override { return 256; }
    bool SelfTest() const override;
    void Init() override;
    void Final(void* digest) override;
    void Burn() override;
    void Update(const void* buf, std::size_t len) override;

private:
    detail::Engine64<8> s_;
};

// Common engine of SHA-384 and SHA-512.
class TDCP_sha512base : public TDCP_hash {
public:
    ~TDCP_sha512base() override;
    void Burn() override;
    void Update(const void* buf, std::size_t len) override;

protected:
    void finish(void* digest, std::size_t words);
    detail::Engine128 s_;
};

class TDCP_sha384 final : public TDCP_sha512base {
public:
    std::int32_t GetId() const override { return DCP_SHA384; }
    std::string GetAlgorithm() const override { return "SHA384"; }
    std::int32_t GetHashSize() const override { return 384; }
    bool SelfTest() const override;
    void Init() override;
    void Final(void* digest) override;
};

class TDCP_sha512 final : public TDCP_sha512base {
public:
    std::int32_t GetId() const override { return DCP_SHA512; }
    std::string GetAlgorithm() const override { return "SHA512"; }
    std::int32_t GetHashSize() const override { return 512; }
    bool SelfTest() const override;
    void Init() override;
    void Final(void* digest) override;
};

class TDCP_ripemd160 final : public TDCP_hash {
public:
    ~TDCP_ripemd160() override;
    std::int32_t GetId() const override { return DCP_RIPEMD160; }
    std::string GetAlgorithm() const override { return "RipeMD-160"; }
    std::int32_t GetHashSize() const override { return 160; }
    bool SelfTest() const override;
    void Init() override;
    void Final(void* digest) override;
    void Burn() override;
    void Update(const void* buf, std::size_t len) override;

private:
    detail::Engine64<5> s_;
};

// One-shot digests.
std::array<std::uint8_t, 16> md5(std::span<const std::uint8_t> data);
std::array<std::uint8_t, 20> sha1(std::span<const std::uint8_t> data);
std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data);
std::array<std::uint8_t, 48> sha384(std::span<const std::uint8_t> data);
std::array<std::uint8_t, 64> sha512(std::span<const std::uint8_t> data);
std::array<std::uint8_t, 20> ripemd160(std::span<const std::uint8_t> data);
// digests[i] := sha256(messages[i]) for every message (as many as both spans hold). With the SHA
// extensions two messages are digested at a time, their blocks interleaved, which nearly doubles
// what one core digests.
void sha256Each(std::span<const std::span<const std::uint8_t>> messages, std::span<std::array<std::uint8_t, 32>> digests);

// Choice of the SHA-1 / SHA-256 compression code. Auto picks the SHA extensions when the
// processor has them. The choice is process-wide and meant for tests and benchmarks.
enum class ShaImpl { Auto, Portable, ShaNi };
using Sha256Impl = ShaImpl;

// True when the processor has the SHA extensions together with SSE4.1 and SSSE3.
bool shaNiAvailable();
// Returns false (and changes nothing) when ShaNi is asked for on a processor without it.
bool setSha256Implementation(ShaImpl impl);
bool setSha1Implementation(ShaImpl impl);
// The implementation in use (Portable or ShaNi, never Auto).
ShaImpl sha256Implementation();
ShaImpl sha1Implementation();

}  // namespace quindrell::crypto
