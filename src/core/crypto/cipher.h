#pragma once
// Cipher framework: the abstract cipher, the abstract block cipher with its chaining modes
// (CBC with a stream-style final partial block, CFB-8, CFB over whole blocks, OFB, CTR), the 64- and
// 128-bit block bases holding the initial vector (IV) and chaining value (CV), the stream and string
// operations and the cipher exceptions.
//
// A concrete cipher supplies its identity, InitKey and the transform of one block (EncryptECB and
// DecryptECB). Objects hold key material and wipe it with 0xFF bytes on Burn and on destruction;
// they are not copyable and must be used by one thread at a time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto/hash.h"

namespace quindrell::crypto {

class EDCP_cipher : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class EDCP_blockcipher : public EDCP_cipher {
public:
    using EDCP_cipher::EDCP_cipher;
};

inline constexpr const char* kInvalidKeySize = "Invalid key size";
inline constexpr const char* kCipherNotInitialized = "Cipher not initialized";
inline constexpr const char* kHashDigestFailure = "Unable to allocate sufficient memory for hash digest";

// One byte; values outside 0..4 make Encrypt/Decrypt leave the output untouched.
enum TDCP_ciphermode : std::uint8_t {
    cmCBC = 0,
    cmCFB8bit = 1,
    cmCFBblock = 2,
    cmOFB = 3,
    cmCTR = 4,
};

// Where the stream operations read from and write to.
class CipherSource {
public:
    virtual ~CipherSource() = default;
    // Reads up to `count` bytes into `buffer`; returns the number read (0 at the end).
    virtual std::size_t Read(std::uint8_t* buffer, std::size_t count) = 0;
};

class CipherSink {
public:
    virtual ~CipherSink() = default;
    virtual void Write(const std::uint8_t* buffer, std::size_t count) = 0;
};

// A source over bytes in memory, read from the start.
class MemoryCipherSource final : public CipherSource {
public:
    explicit MemoryCipherSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::size_t Read(std::uint8_t* buffer, std::size_t count) override;
    std::size_t Position() const { return pos_; }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

// A sink that appends to a byte vector.
class VectorCipherSink final : public CipherSink {
public:
    explicit VectorCipherSink(std::vector<std::uint8_t>& out) : out_(out) {}
    void Write(const std::uint8_t* buffer, std::size_t count) override;

private:
    std::vector<std::uint8_t>& out_;
};

class TDCP_cipher {
public:
    static constexpr std::size_t kStreamChunk = 8192;

    TDCP_cipher() = default;
    TDCP_cipher(const TDCP_cipher&) = delete;
    TDCP_cipher& operator=(const TDCP_cipher&) = delete;
    virtual ~TDCP_cipher() = default;

    virtual std::int32_t GetId() const { return -1; }
    virtual std::string GetAlgorithm() const { return {}; }
    virtual std::int32_t GetMaxKeySize() const { return -1; }  // bits
    virtual bool SelfTest() const { return false; }

    // Key-size rule: burns an initialised cipher first; Size (bits) must be non-zero, a multiple of 4
    // and at most GetMaxKeySize, and the key must hold Size div 8 bytes, else EDCP_cipher
    // "Invalid key size" and the cipher stays not initialised. `initVector` points to one block or is
    // null (then the IV is the encipherment of the all-zero block).
    virtual void Init(std::span<const std::uint8_t> key, std::uint32_t sizeBits,
                      const std::uint8_t* initVector);
    // Key = digest of `key` under the chosen hash, size min(MaxKeySize, hash bits), default IV. Any
    // failure becomes EDCP_cipher "Unable to allocate sufficient memory for hash digest".
    void InitStr(std::string_view key, HashKind hash);
    virtual void Burn() { fInitialized = false; }
    virtual void Reset() {}

    virtual void Encrypt(const std::uint8_t* in, std::uint8_t* out, std::size_t size);
    virtual void Decrypt(const std::uint8_t* in, std::uint8_t* out, std::size_t size);
    // Encrypt then Base64; Base64 decode then Decrypt (block ciphers use CFB-8 instead).
    virtual std::string EncryptString(std::string_view plain);
    virtual std::string DecryptString(std::string_view base64);

    // Reads Size bytes in chunks of 8,192 (the last one Size mod 8,192), runs Encrypt/Decrypt in place
    // on each chunk with the count actually read, writes that many bytes, and returns the total read.
    std::uint32_t EncryptStream(CipherSource& source, CipherSink& dest, std::uint32_t size);
    std::uint32_t DecryptStream(CipherSource& source, CipherSink& dest, std::uint32_t size);

    bool Initialized() const { return fInitialized; }

protected:
    bool fInitialized = false;

private:
    template <bool Enc>
    std::uint32_t runStream(CipherSource& source, CipherSink& dest, std::uint32_t size);
};

class TDCP_blockcipher : public TDCP_cipher {
public:
    TDCP_ciphermode CipherMode() const { return fCipherMode; }
    void SetCipherMode(TDCP_ciphermode mode) { fCipherMode = mode; }

    virtual std::int32_t GetBlockSize() const { return -1; }  // bits
    virtual void InitKey(std::span<const std::uint8_t> key, std::uint32_t sizeBits) = 0;
    virtual void SetIV(const std::uint8_t* value) = 0;
    virtual void GetIV(std::uint8_t* value) const = 0;

    virtual void EncryptECB(const std::uint8_t* in, std::uint8_t* out) = 0;
    virtual void DecryptECB(const std::uint8_t* in, std::uint8_t* out) = 0;
    virtual void EncryptCBC(const std::uint8_t* in, std::uint8_t* out, std::size_t size) = 0;
    virtual void DecryptCBC(const std::uint8_t* in, std::uint8_t* out, std::size_t size) = 0;
    virtual void EncryptCFB8bit(const std::uint8_t* in, std::uint8_t* out, std::size_t size) = 0;
    virtual void DecryptCFB8bit(const std::uint8_t* in, std::uint8_t* out, std::size_t size) = 0;
    virtual void EncryptCFBblock(const std::uint8_t* in, std::uint8_t* out, std::size_t size) = 0;
    virtual void DecryptCFBblock(const std::uint8_t* in, std::uint8_t* out, std::size_t size) = 0;
    virtual void EncryptOFB(const std::uint8_t* in, std::uint8_t* out, std::size_t size) = 0;
    virtual void DecryptOFB(const std::uint8_t* in, std::uint8_t* out, std::size_t size) = 0;
    virtual void EncryptCTR(const std::uint8_t* in, std::uint8_t* out, std::size_t size) = 0;
    virtual void DecryptCTR(const std::uint8_t* in, std::uint8_t* out, std::size_t size) = 0;

    // Run the mode selected by CipherMode.
    void Encrypt(const std::uint8_t* in, std::uint8_t* out, std::size_t size) override;
    void Decrypt(const std::uint8_t* in, std::uint8_t* out, std::size_t size) override;
    // CFB-8 whatever CipherMode is, without resetting CV; the enciphered side is Base64 text.
    std::string EncryptString(std::string_view plain) override;
    std::string DecryptString(std::string_view base64) override;

protected:
    void checkInitialized() const {
        if (!fInitialized) throw EDCP_blockcipher(kCipherNotInitialized);
    }

private:
    TDCP_ciphermode fCipherMode = cmCBC;
};

// The chaining modes over a block of B bytes. The concrete cipher's EncryptECB/DecryptECB are the
// block transform; input and output of every operation may be the same buffer.
template <std::size_t B>
class TDCP_blockcipherN : public TDCP_blockcipher {
public:
    static constexpr std::size_t kBlockBytes = B;

    TDCP_blockcipherN() { IV.fill(0xFF); CV.fill(0xFF); }

    std::int32_t GetBlockSize() const override { return static_cast<std::int32_t>(B * 8); }

    void Init(std::span<const std::uint8_t> key, std::uint32_t sizeBits,
              const std::uint8_t* initVector) override;
    void Burn() override;
    void Reset() override;
    void SetIV(const std::uint8_t* value) override;
    void GetIV(std::uint8_t* value) const override;

    void EncryptCBC(const std::uint8_t* in, std::uint8_t* out, std::size_t size) override;
    void DecryptCBC(const std::uint8_t* in, std::uint8_t* out, std::size_t size) override;
    void EncryptCFB8bit(const std::uint8_t* in, std::uint8_t* out, std::size_t size) override;
    void DecryptCFB8bit(const std::uint8_t* in, std::uint8_t* out, std::size_t size) override;
    void EncryptCFBblock(const std::uint8_t* in, std::uint8_t* out, std::size_t size) override;
    void DecryptCFBblock(const std::uint8_t* in, std::uint8_t* out, std::size_t size) override;
    void EncryptOFB(const std::uint8_t* in, std::uint8_t* out, std::size_t size) override;
    void DecryptOFB(const std::uint8_t* in, std::uint8_t* out, std::size_t size) override;
    void EncryptCTR(const std::uint8_t* in, std::uint8_t* out, std::size_t size) override;
    void DecryptCTR(const std::uint8_t* in, std::uint8_t* out, std::size_t size) override;

    // CV as one big-endian number, plus one; a carry out of byte 0 is lost.
    void IncCounter();

protected:
    std::array<std::uint8_t, B> IV;
    std::array<std::uint8_t, B> CV;

private:
    void ofbLike(const std::uint8_t* in, std::uint8_t* out, std::size_t size, bool counter);
};

extern template class TDCP_blockcipherN<8>;
extern template class TDCP_blockcipherN<16>;

class TDCP_blockcipher64 : public TDCP_blockcipherN<8> {};
class TDCP_blockcipher128 : public TDCP_blockcipherN<16> {};

}  // namespace quindrell::crypto
