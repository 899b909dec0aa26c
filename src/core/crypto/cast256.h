#pragma once
// CAST-256 (RFC 2612): 128-bit blocks, 48 rounds in 12 quad-rounds, keys of 4 to 256 bits in steps
// of 4 (Size div 8 bytes are used and padded with zero bytes to 256 bits), big-endian words.
//
// Besides the cipher class there is a reusable key schedule and direct CBC entry points: a worker
// that enciphers many units under one key computes the schedule once and then either initialises a
// TDCP_cast256 from it or calls cbcEncrypt/cbcDecrypt; both give exactly the bytes of a fresh Init
// with the same key and IV followed by CBC.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto/cipher.h"

namespace quindrell::crypto {

inline constexpr std::int32_t DCP_CAST256 = 15;

// Rotation and masking subkeys (row i, i.e. entries 4i..4i+3, belong to quad-round i) and the default
// IV (encipherment of the all-zero block) of one key. Holds 0xFF bytes when empty or burnt; wipes
// itself on destruction.
struct Cast256KeySchedule {
    static constexpr std::uint32_t kMaxKeyBits = 256;

    std::array<std::uint32_t, 48> Kr;
    std::array<std::uint32_t, 48> Km;
    std::array<std::uint8_t, 16> DefaultIV;

    Cast256KeySchedule() { burn(); }
    Cast256KeySchedule(const Cast256KeySchedule&) = default;
    Cast256KeySchedule& operator=(const Cast256KeySchedule&) = default;
    ~Cast256KeySchedule() { burn(); }

    // Key-size rule of Init: throws EDCP_cipher "Invalid key size" for 0, a size that is not a multiple
    // of 4, a size above 256, or a key shorter than sizeBits div 8 bytes.
    static Cast256KeySchedule fromKey(std::span<const std::uint8_t> key, std::uint32_t sizeBits);
    // Archive key rule: the UTF-16LE code units of the text, min(256, 16 x units) bits (so only the
    // first 16 units count). An empty text is an invalid key size.
    static Cast256KeySchedule fromKeyText(std::u16string_view text);
    // The key bytes and size of the archive key rule (what fromKeyText feeds to fromKey).
    static std::vector<std::uint8_t> keyTextBytes(std::u16string_view text);
    static std::uint32_t keyTextBits(std::u16string_view text);

    void burn();
};

// One block; `in` and `out` may be the same buffer.
void cast256EncryptBlock(const Cast256KeySchedule& ks, const std::uint8_t* in, std::uint8_t* out);
void cast256DecryptBlock(const Cast256KeySchedule& ks, const std::uint8_t* in, std::uint8_t* out);

// CBC with the chaining value `cv` (16 bytes, advanced as the cipher object does): whole blocks
// chained, then a final partial block XORed with E(cv) (in both directions), so the output has
// exactly `len` bytes. `in` and `out` may be the same buffer.
void cast256CbcEncrypt(const Cast256KeySchedule& ks, std::uint8_t* cv, const std::uint8_t* in,
                       std::uint8_t* out, std::size_t len);
void cast256CbcDecrypt(const Cast256KeySchedule& ks, std::uint8_t* cv, const std::uint8_t* in,
                       std::uint8_t* out, std::size_t len);

// Choice of the CBC deciphering code behind cast256CbcDecrypt: Auto picks the AVX-512 rounds (many
// blocks side by side) when the processor and the system have AVX-512 F and BW, else the x86-64
// rounds when the processor has BMI1. The choice is process-wide and meant for tests and
// benchmarks.
enum class Cast256Impl { Auto, Portable, X86, Avx512 };
bool cast256X86Available();
bool cast256Avx512Available();
// Returns false (and changes nothing) when X86 or Avx512 is asked for where it is not available.
bool setCast256DecryptImplementation(Cast256Impl impl);
// The implementation in use (never Auto).
Cast256Impl cast256DecryptImplementation();

// One enciphered unit: the same bytes as Init(key, size, iv), CBC over len bytes, Burn. A null `iv`
// selects the key's default IV.
void cbcEncrypt(const Cast256KeySchedule& ks, const std::uint8_t* iv, const std::uint8_t* in,
                std::uint8_t* out, std::size_t len);
void cbcDecrypt(const Cast256KeySchedule& ks, const std::uint8_t* iv, const std::uint8_t* in,
                std::uint8_t* out, std::size_t len);

class TDCP_cast256 final : public TDCP_blockcipher128 {
public:
    TDCP_cast256() = default;
    ~TDCP_cast256() override;

    std::int32_t GetId() const override { return DCP_CAST256; }
    std::string GetAlgorithm() const override { return "Cast256"; }
    std::int32_t GetMaxKeySize() const override { return 256; }
    // Enciphers and deciphers the three stored vectors with a cipher of its own.
    bool SelfTest() const override;

    void InitKey(std::span<const std::uint8_t> key, std::uint32_t sizeBits) override;
    void Burn() override;
    void EncryptECB(const std::uint8_t* in, std::uint8_t* out) override;
    void DecryptECB(const std::uint8_t* in, std::uint8_t* out) override;
    void EncryptCBC(const std::uint8_t* in, std::uint8_t* out, std::size_t size) override;
    void DecryptCBC(const std::uint8_t* in, std::uint8_t* out, std::size_t size) override;

    // Equivalent to Init with the schedule's key and `initVector` (null: the default IV), without
    // recomputing the schedule.
    void InitFromSchedule(const Cast256KeySchedule& ks, const std::uint8_t* initVector);

private:
    Cast256KeySchedule ks_;
};

}  // namespace quindrell::crypto
