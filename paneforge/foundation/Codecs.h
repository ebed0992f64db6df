// Base64 with line breaks and a tolerant decoder, SHA-1, and the scrambler
// that keeps remembered passwords out of the configuration file in the clear.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "TextHelpers.h"

// Standard alphabet with "=" padding; "\r\n" after every 76 characters that
// close a full group (never after the padded last group).
FOUNDATION_LOCAL std::string Base64Encode(const unsigned char* bytes, size_t length);
FOUNDATION_LOCAL std::string Base64Encode(const std::string& bytes);

// Tolerant decoder: CR/LF between groups are skipped, characters outside the
// alphabet count as 0, a short last group gives the bytes it can. Never reads
// past length. Adds the number of decoded bytes to *count (null allowed).
FOUNDATION_LOCAL std::string Base64Decode(const char* text, size_t length, int* count);
FOUNDATION_LOCAL std::string Base64Decode(const std::string& text, int* count = nullptr);

// SHA-1 of FIPS 180-1.
class FOUNDATION_LOCAL SHA1 {
public:
    SHA1();
    virtual ~SHA1();

    void Reset();
    void Input(const unsigned char* bytes, unsigned length);
    // False when the object is corrupted; otherwise the five digest words.
    bool Result(unsigned* digest);

private:
    void ProcessMessageBlock();
    void PadMessage();

    uint32_t H[5];
    uint32_t Length_Low;
    uint32_t Length_High;
    unsigned char Message_Block[64];
    int Message_Block_Index;
    bool Computed;
    bool Corrupted;
};

// The 20-byte digest of data (words written high byte first).
FOUNDATION_LOCAL std::string Sha1Digest(const std::string& data);
// The same as 40 lower-case hexadecimal digits.
FOUNDATION_LOCAL std::string Sha1Hex(const std::string& data);

// Scrambles a text into a base64 text; false (out untouched) when the
// installation's key table cannot be read or made.
FOUNDATION_LOCAL bool ScrambleText(const std::string& text, std::string& out);
// The text back from its scrambled form; false when the key table is missing.
FOUNDATION_LOCAL bool UnscrambleText(const std::string& text, std::string& out);

// Name of the key-table file in the configuration folder.
inline constexpr const char* kScrambleKeyFileName = "scramble.key";
inline constexpr size_t kScrambleKeySize = 200;
