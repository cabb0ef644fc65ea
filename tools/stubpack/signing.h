// Keys and signatures on the publisher's side, with OpenSSL: a new ECDSA
// P-256 key pair, the public key of a key file in the text a package
// stores, the detached signature of a file, and the check of one (so a
// build pipeline can test what it publishes before the agents do).
//
// The private key is a PEM file (PKCS #8, not encrypted: keep it on the
// build machine, readable by its owner only). The public key file holds
// the 128 hex digits of package/signature.h and a line end.
#pragma once

#include <string>

#include "package/signature.h"

namespace stubpack {

// Writes <base>.key (private, mode 0600) and <base>.pub; refuses to replace
// either. *keyText receives the public key's text.
bool NewKeyPair(const std::string& base, std::string* keyText, std::string* error);

// The public key of `value`: 128 hex digits given as they are, or a file
// holding them (a .pub file), a PEM public key or a PEM private key. The
// key must be on the P-256 curve.
bool ReadPublicKey(const std::string& value, std::string* keyText, std::string* error);

// Signs the whole file with the PEM private key.
bool SignFile(const std::string& file, const std::string& privateKeyPath, sig::Signature* out, std::string* error);

// Whether `signatureContent` (a .sig file's bytes) is a signature of the
// whole file by the key (its text). *error says why not.
bool CheckFileSignature(const std::string& file, const std::string& keyText, const std::string& signatureContent,
                        std::string* error);

}  // namespace stubpack
