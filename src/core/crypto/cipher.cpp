/*
 * Supplies the machinery ciphers share: key checks, hashed string keys, Base64 strings, streams,
 * and the chaining modes for 8- and 16-byte blocks. A block cipher's Init validates the size, runs
 * InitKey, then sets IV and copies it to CV; only after that can data pass. Encrypt and Decrypt
 * pick a mode by fCipherMode, and each mode is built on EncryptECB, with DecryptECB needed only
 * for whole CBC blocks. CV carries the chaining state from call to call, so both directions must
 * start from the same CV and handle the data in matching pieces.
 */
#include "core/crypto/cipher.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/crypto/base64.h"

namespace quindrell::crypto {

// ---------------------------------------------------------------------------------------------
// Memory streams

std::size_t MemoryCipherSource::Read(std::uint8_t* buffer, std::size_t count) {
    // Relies on pos_ never passing the end, which holds because it advances by at most what is
    // left. At the end n is 0, and that is what the caller gets.
    const std::size_t n = std::min(count, bytes_.size() - pos_);
    // A zero count skips memcpy, which must not be given null pointers even for zero bytes.
    if (n != 0) std::memcpy(buffer, bytes_.data() + pos_, n);
    pos_ += n;
    return n;
}

void VectorCipherSink::Write(const std::uint8_t* buffer, std::size_t count) {
    out_.insert(out_.end(), buffer, buffer + count);
}

// ---------------------------------------------------------------------------------------------
// TDCP_cipher

void TDCP_cipher::Init(std::span<const std::uint8_t> key, std::uint32_t sizeBits,
                       const std::uint8_t* /*initVector*/) {
    // Wipes the old key before the new size is checked, so a rejected key does not leave the
    // previous one in use.
    if (fInitialized) Burn();
    const std::int32_t maxBits = GetMaxKeySize();
    // The maxBits < 0 test must come before the cast, which would turn a negative limit into a
    // huge one. The key length is compared in whole bytes: 20 bits passes the multiple-of-4 rule
    // and needs 20 / 8 = 2 bytes.
    if (sizeBits == 0 || sizeBits % 4 != 0 || maxBits < 0 ||
        sizeBits > static_cast<std::uint32_t>(maxBits) || key.size() < sizeBits / 8)
        throw EDCP_cipher(kInvalidKeySize);
    fInitialized = true;
}

void TDCP_cipher::Encrypt(const std::uint8_t*, std::uint8_t*, std::size_t) {}
void TDCP_cipher::Decrypt(const std::uint8_t*, std::uint8_t*, std::size_t) {}

namespace {
std::uint8_t* bytesOf(std::string& s) { return reinterpret_cast<std::uint8_t*>(s.data()); }
}  // namespace

std::string TDCP_cipher::EncryptString(std::string_view plain) {
    std::string work(plain);
    Encrypt(bytesOf(work), bytesOf(work), work.size());
    return Base64EncodeStr(work);
}

std::string TDCP_cipher::DecryptString(std::string_view base64) {
    std::string work = Base64DecodeStr(base64);
    Decrypt(bytesOf(work), bytesOf(work), work.size());
    return work;
}

// Hashes the text and uses the digest as key with a null IV. The key size is the smaller of the
// cipher's maximum and the hash size: a 160-bit hash with a 256-bit cipher gives a 160-bit key
// from 20 digest bytes. Whatever fails inside, an invalid key size included, reaches the caller as
// kHashDigestFailure.
void TDCP_cipher::InitStr(std::string_view key, HashKind hash) {
    if (fInitialized) Burn();
    std::vector<std::uint8_t> digest;
    try {
        std::unique_ptr<TDCP_hash> h = makeHash(hash);
        digest.assign(static_cast<std::size_t>(h->GetHashSize()) / 8, 0);
        h->Init();
        h->UpdateStr(key);
        h->Final(digest.data());
        const std::int64_t bits = std::min<std::int64_t>(GetMaxKeySize(), h->GetHashSize());
        Init(digest, static_cast<std::uint32_t>(std::max<std::int64_t>(bits, 0)), nullptr);
    } catch (...) {
        // The digest is key material, so it is overwritten on both the failing and the normal
        // path.
        std::fill(digest.begin(), digest.end(), 0xFF);
        throw EDCP_cipher(kHashDigestFailure);
    }
    std::fill(digest.begin(), digest.end(), 0xFF);
}

template <bool Enc>
std::uint32_t TDCP_cipher::runStream(CipherSource& source, CipherSink& dest, std::uint32_t size) {
    std::array<std::uint8_t, kStreamChunk> buffer;
    std::uint32_t total = 0;
    // A destructor does the clearing so that the buffer is also wiped when Read, the cipher or
    // Write throws.
    struct Wipe {
        std::array<std::uint8_t, kStreamChunk>& b;
        ~Wipe() { std::memset(b.data(), 0, b.size()); }
    } wipe{buffer};
    // Handles what Read really delivered, so after a short read only n bytes are enciphered,
    // written and counted. The number of calls is fixed by size alone: 2 * kStreamChunk + 5 gives
    // two full requests and one of 5.
    auto chunk = [&](std::size_t want) {
        const std::size_t n = source.Read(buffer.data(), want);
        total += static_cast<std::uint32_t>(n);
        if constexpr (Enc)
            Encrypt(buffer.data(), buffer.data(), n);
        else
            Decrypt(buffer.data(), buffer.data(), n);
        dest.Write(buffer.data(), n);
    };
    for (std::uint32_t i = 0; i < size / kStreamChunk; ++i) chunk(kStreamChunk);
    if (size % kStreamChunk != 0) chunk(size % kStreamChunk);
    return total;
}

std::uint32_t TDCP_cipher::EncryptStream(CipherSource& source, CipherSink& dest, std::uint32_t size) {
    return runStream<true>(source, dest, size);
}

std::uint32_t TDCP_cipher::DecryptStream(CipherSource& source, CipherSink& dest, std::uint32_t size) {
    return runStream<false>(source, dest, size);
}

// ---------------------------------------------------------------------------------------------
// TDCP_blockcipher

void TDCP_blockcipher::Encrypt(const std::uint8_t* in, std::uint8_t* out, std::size_t size) {
    switch (fCipherMode) {
    case cmCBC: EncryptCBC(in, out, size); break;
    case cmCFB8bit: EncryptCFB8bit(in, out, size); break;
    case cmCFBblock: EncryptCFBblock(in, out, size); break;
    case cmOFB: EncryptOFB(in, out, size); break;
    case cmCTR: EncryptCTR(in, out, size); break;
    // An unlisted mode leaves the output buffer unwritten.
    default: break;
    }
}

void TDCP_blockcipher::Decrypt(const std::uint8_t* in, std::uint8_t* out, std::size_t size) {
    switch (fCipherMode) {
    case cmCBC: DecryptCBC(in, out, size); break;
    case cmCFB8bit: DecryptCFB8bit(in, out, size); break;
    case cmCFBblock: DecryptCFBblock(in, out, size); break;
    case cmOFB: DecryptOFB(in, out, size); break;
    case cmCTR: DecryptCTR(in, out, size); break;
    default: break;
    }
}

// Strings use 8-bit CFB whatever fCipherMode says, which needs no padding at any length. CV moves
// on with each string, so strings must be deciphered in the order they were enciphered, or after a
// Reset on both sides.
std::string TDCP_blockcipher::EncryptString(std::string_view plain) {
    std::string work(plain);
    EncryptCFB8bit(bytesOf(work), bytesOf(work), work.size());
    return Base64EncodeStr(work);
}

std::string TDCP_blockcipher::DecryptString(std::string_view base64) {
    std::string work = Base64DecodeStr(base64);
    DecryptCFB8bit(bytesOf(work), bytesOf(work), work.size());
    return work;
}

// ---------------------------------------------------------------------------------------------
// TDCP_blockcipherN

template <std::size_t B>
void TDCP_blockcipherN<B>::Init(std::span<const std::uint8_t> key, std::uint32_t sizeBits,
                                const std::uint8_t* initVector) {
    // Must come first: it burns any earlier key, rejects bad sizes before InitKey sees them, and
    // sets fInitialized, which Reset checks below.
    TDCP_cipher::Init(key, sizeBits, initVector);
    InitKey(key, sizeBits);
    if (initVector == nullptr) {
        // The default IV is the enciphered zero block, so it depends on the key and can only be
        // computed after InitKey.
        IV.fill(0);
        EncryptECB(IV.data(), IV.data());
    } else {
        std::memcpy(IV.data(), initVector, B);
    }
    Reset();
}

template <std::size_t B>
void TDCP_blockcipherN<B>::Burn() {
    IV.fill(0xFF);
    CV.fill(0xFF);
    TDCP_blockcipher::Burn();
}

template <std::size_t B>
void TDCP_blockcipherN<B>::Reset() {
    checkInitialized();
    CV = IV;
}

// Replaces the starting IV as well as CV, so later Resets return to this value. Reads B bytes from
// value.
template <std::size_t B>
void TDCP_blockcipherN<B>::SetIV(const std::uint8_t* value) {
    checkInitialized();
    std::memcpy(IV.data(), value, B);
    Reset();
}

template <std::size_t B>
void TDCP_blockcipherN<B>::GetIV(std::uint8_t* value) const {
    checkInitialized();
    // Hands out the current chaining value, not the starting IV. Passing it to SetIV later resumes
    // a message at a block boundary.
    std::memcpy(value, CV.data(), B);
}

// Counts up CV as one big-endian number: the carry moves left only while a byte wraps to 0, so an
// ending 00 FF becomes 01 00, and all FF wraps to all zeros.
template <std::size_t B>
void TDCP_blockcipherN<B>::IncCounter() {
    for (std::size_t i = B; i-- > 0;) {
        if (++CV[i] != 0) break;
    }
}

template <std::size_t B>
void TDCP_blockcipherN<B>::EncryptCBC(const std::uint8_t* in, std::uint8_t* out, std::size_t size) {
    checkInitialized();
    std::array<std::uint8_t, B> t;
    const std::size_t n = size / B;
    for (std::size_t i = 0; i < n; ++i, in += B, out += B) {
        // Input is combined in t before out is written, which lets both be the same buffer.
        for (std::size_t k = 0; k < B; ++k) t[k] = in[k] ^ CV[k];
        EncryptECB(t.data(), CV.data());
        std::memcpy(out, CV.data(), B);
    }
    if (const std::size_t r = size % B; r != 0) {
        // The tail is XORed with E(CV) and is not fed back. With B = 16, 20 bytes are one chained
        // block plus 4 bytes, so a message split over calls matches a single call only if each
        // piece but the last is a multiple of B.
        EncryptECB(CV.data(), CV.data());
        for (std::size_t k = 0; k < r; ++k) out[k] = in[k] ^ CV[k];
    }
}

template <std::size_t B>
void TDCP_blockcipherN<B>::DecryptCBC(const std::uint8_t* in, std::uint8_t* out, std::size_t size) {
    checkInitialized();
    std::array<std::uint8_t, B> c, p;
    const std::size_t n = size / B;
    for (std::size_t i = 0; i < n; ++i, in += B, out += B) {
        // Keeps the ciphertext, since writing out may overwrite it and it becomes the next CV.
        std::memcpy(c.data(), in, B);
        DecryptECB(c.data(), p.data());
        for (std::size_t k = 0; k < B; ++k) out[k] = p[k] ^ CV[k];
        CV = c;
    }
    if (const std::size_t r = size % B; r != 0) {
        // The tail was made with E(CV), so deciphering also runs the block cipher forwards here.
        EncryptECB(CV.data(), CV.data());
        for (std::size_t k = 0; k < r; ++k) out[k] = in[k] ^ CV[k];
    }
}

// Costs one block encipherment per byte: the first byte of E(CV) masks the data, then CV shifts
// left by one and takes in the ciphertext byte. With no tail case, splitting the data over calls
// changes nothing.
template <std::size_t B>
void TDCP_blockcipherN<B>::EncryptCFB8bit(const std::uint8_t* in, std::uint8_t* out, std::size_t size) {
    checkInitialized();
    std::array<std::uint8_t, B> k;
    for (std::size_t i = 0; i < size; ++i) {
        EncryptECB(CV.data(), k.data());
        const std::uint8_t c = in[i] ^ k[0];
        std::memmove(CV.data(), CV.data() + 1, B - 1);
        CV[B - 1] = c;
        out[i] = c;
    }
}

template <std::size_t B>
void TDCP_blockcipherN<B>::DecryptCFB8bit(const std::uint8_t* in, std::uint8_t* out, std::size_t size) {
    checkInitialized();
    std::array<std::uint8_t, B> k;
    for (std::size_t i = 0; i < size; ++i) {
        // Saved before out[i] is written, because CV needs the ciphertext byte even when working
        // in place.
        const std::uint8_t c = in[i];
        EncryptECB(CV.data(), k.data());
        out[i] = c ^ k[0];
        std::memmove(CV.data(), CV.data() + 1, B - 1);
        CV[B - 1] = c;
    }
}

template <std::size_t B>
void TDCP_blockcipherN<B>::EncryptCFBblock(const std::uint8_t* in, std::uint8_t* out, std::size_t size) {
    checkInitialized();
    const std::size_t n = size / B;
    for (std::size_t i = 0; i < n; ++i, in += B, out += B) {
        EncryptECB(CV.data(), CV.data());
        // After the XOR, CV is itself the ciphertext block, so it serves as output and as the next
        // chaining value.
        for (std::size_t k = 0; k < B; ++k) CV[k] ^= in[k];
        std::memcpy(out, CV.data(), B);
    }
    if (const std::size_t r = size % B; r != 0) {
        EncryptECB(CV.data(), CV.data());
        for (std::size_t k = 0; k < r; ++k) out[k] = in[k] ^ CV[k];
    }
}

template <std::size_t B>
void TDCP_blockcipherN<B>::DecryptCFBblock(const std::uint8_t* in, std::uint8_t* out, std::size_t size) {
    checkInitialized();
    std::array<std::uint8_t, B> c;
    const std::size_t n = size / B;
    for (std::size_t i = 0; i < n; ++i, in += B, out += B) {
        std::memcpy(c.data(), in, B);
        EncryptECB(CV.data(), CV.data());
        for (std::size_t k = 0; k < B; ++k) out[k] = c[k] ^ CV[k];
        CV = c;
    }
    if (const std::size_t r = size % B; r != 0) {
        EncryptECB(CV.data(), CV.data());
        for (std::size_t k = 0; k < r; ++k) out[k] = in[k] ^ CV[k];
    }
}

// Both modes XOR with a keystream, so one routine serves both directions. OFB enciphers CV onto
// itself; CTR enciphers CV into k and then counts CV up, so the first block uses the IV itself. A
// short last block uses up a whole keystream block: 20 bytes with B = 16 advance CV twice, and the
// 12 spare bytes are dropped.
template <std::size_t B>
void TDCP_blockcipherN<B>::ofbLike(const std::uint8_t* in, std::uint8_t* out, std::size_t size,
                                   bool counter) {
    checkInitialized();
    std::array<std::uint8_t, B> k;
    for (std::size_t done = 0; done < size; done += B) {
        const std::size_t len = std::min(B, size - done);
        if (counter) {
            EncryptECB(CV.data(), k.data());
            IncCounter();
        } else {
            EncryptECB(CV.data(), CV.data());
            k = CV;
        }
        for (std::size_t j = 0; j < len; ++j) out[done + j] = in[done + j] ^ k[j];
    }
}

template <std::size_t B>
void TDCP_blockcipherN<B>::EncryptOFB(const std::uint8_t* in, std::uint8_t* out, std::size_t size) {
    ofbLike(in, out, size, false);
}
template <std::size_t B>
void TDCP_blockcipherN<B>::DecryptOFB(const std::uint8_t* in, std::uint8_t* out, std::size_t size) {
    ofbLike(in, out, size, false);
}
template <std::size_t B>
void TDCP_blockcipherN<B>::EncryptCTR(const std::uint8_t* in, std::uint8_t* out, std::size_t size) {
    ofbLike(in, out, size, true);
}
template <std::size_t B>
void TDCP_blockcipherN<B>::DecryptCTR(const std::uint8_t* in, std::uint8_t* out, std::size_t size) {
    ofbLike(in, out, size, true);
}

// The member templates are defined in this source file, so other block sizes would fail to link
// without a line here.
template class TDCP_blockcipherN<8>;
template class TDCP_blockcipherN<16>;

}  // namespace quindrell::crypto
