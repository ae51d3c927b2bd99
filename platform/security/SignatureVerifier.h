#pragma once

#include <string>

namespace platform {

// Checks a detached signature over bytes with a public key in PEM form: Ed25519 keys sign the
// bytes themselves, RSA and EC keys their SHA-256 digest.
class SignatureVerifier {
public:
    static bool verify(const std::string& publicKeyPem, const std::string& data, const std::string& signature);
};

}  // namespace platform
