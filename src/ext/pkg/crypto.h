// The primitives of plugin packages: SHA-256, Ed25519 keys and signatures, and standard
// Base64 with padding, all through OpenSSL.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace wendloft::pkg {

using Sum = std::array<std::uint8_t, 32>;
using PublicKey = std::array<std::uint8_t, 32>;

Sum SHA256(std::string_view data);
// Lower-case hex digits of the bytes.
std::string HexLower(std::string_view bytes);
std::string HexLower(const Sum& sum);

// Standard Base64 (RFC 4648) with "=" padding.
std::string EncodeBase64(std::string_view bytes);
// Strict standard Base64: a length that is a multiple of four, only the alphabet, "="
// padding only at the end, no blanks or line breaks, zero bits after the last byte.
base::Result<std::string> DecodeBase64(std::string_view text);

// A new Ed25519 key pair as 64 bytes: the 32-byte seed, then the 32-byte public key.
base::Result<std::string> NewPrivateKey();
// The 64-byte private key (the seed, then the public key) of a 32-byte Ed25519 seed.
base::Result<std::string> PrivateKeyFromSeed(std::string_view seed);
// The Ed25519 signature (64 bytes) of the message by the private key of 64 bytes.
base::Result<std::string> SignEd25519(std::string_view private_key, std::string_view message);
// Whether sig is a valid Ed25519 signature of the message by the key.
bool VerifyEd25519(const PublicKey& key, std::string_view message, std::string_view sig);

}  // namespace wendloft::pkg
