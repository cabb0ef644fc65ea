// certroot: makes the system trust a certificate authority, by adding its
// certificate to the local machine's "Root" store through crypt32. The
// HTTPS tests use it to trust their own test authority, whose server
// certificates nginx then presents.
//
//   certroot CERTFILE           adds the certificate; prints "added=<subject>"
//   certroot /check CERTFILE    whether the system's chain check trusts it as
//                               a root; prints "trusted=1" or "trusted=0"
//
// CERTFILE holds one certificate, PEM ("-----BEGIN CERTIFICATE-----") or
// DER. Exit code 0 when the certificate was added (with /check: when it is
// trusted); 1 otherwise, with a message naming what failed; 2 for a wrong
// command line. Wine's crypt32 reads the Root store once per process, so a
// certificate added by one process is trusted from the next one on: check
// with a second run.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <string>

#include "env/files.h"
#include "util/handle_win.h"
#include "util/sysinfo.h"
#include "util/text.h"

namespace {

void CloseStore(HCERTSTORE h) { CertCloseStore(h, 0); }
void FreeCertificate(PCCERT_CONTEXT c) { CertFreeCertificateContext(c); }
void FreeChain(PCCERT_CHAIN_CONTEXT c) { CertFreeCertificateChain(c); }
using UniqueStore = UniqueAny<handle_traits::NullInvalid<HCERTSTORE, CloseStore>>;
using UniqueCertificate = UniqueAny<handle_traits::NullInvalid<PCCERT_CONTEXT, FreeCertificate>>;
using UniqueChain = UniqueAny<handle_traits::NullInvalid<PCCERT_CHAIN_CONTEXT, FreeChain>>;

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

int Fail(const std::string& text) {
  std::fprintf(stderr, "certroot: %s\n", text.c_str());
  return 1;
}

// The DER bytes of the file's certificate: PEM is decoded, anything else is
// taken as DER (crypt32 refuses it when it is not).
bool DerOf(const std::string& file, std::string* der) {
  if (file.find("-----BEGIN") == std::string::npos) {
    *der = file;
    return !der->empty();
  }
  DWORD size = 0;
  if (!CryptStringToBinaryA(file.data(), DWORD(file.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr,
                            nullptr) ||
      size == 0)
    return false;
  der->resize(size);
  if (!CryptStringToBinaryA(file.data(), DWORD(file.size()), CRYPT_STRING_BASE64HEADER,
                            reinterpret_cast<BYTE*>(&(*der)[0]), &size, nullptr, nullptr))
    return false;
  der->resize(size);
  return true;
}

int Add(const std::string& path, const std::string& der) {
  UniqueStore root(CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, "Root"));
  if (!root) return Fail("cannot open the local machine's Root store: " + LastErrorText());
  UniqueCertificate added;
  if (!CertAddEncodedCertificateToStore(root.get(), kEncoding, reinterpret_cast<const BYTE*>(der.data()),
                                        DWORD(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, added.put()))
    return Fail("the Root store did not take the certificate of " + path + ": " + LastErrorText());
  char subject[512] = {};
  CertGetNameStringA(added.get(), CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, subject, sizeof subject);
  std::printf("added=%s\n", subject);
  return 0;
}

// What a program's check of a server will see: whether a chain from the
// certificate ends in a trusted root.
int Check(const std::string& path, const std::string& der) {
  UniqueCertificate cert(
      CertCreateCertificateContext(kEncoding, reinterpret_cast<const BYTE*>(der.data()), DWORD(der.size())));
  if (!cert) return Fail(path + " holds no certificate: " + LastErrorText());
  CERT_CHAIN_PARA para = {};
  para.cbSize = sizeof para;
  UniqueChain chain;
  if (!CertGetCertificateChain(nullptr, cert.get(), nullptr, nullptr, &para, 0, nullptr, chain.put()))
    return Fail("no chain could be built for " + path + ": " + LastErrorText());
  const bool trusted = !(chain.get()->TrustStatus.dwErrorStatus & CERT_TRUST_IS_UNTRUSTED_ROOT);
  std::printf("trusted=%d\n", trusted ? 1 : 0);
  return trusted ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const bool check = argc == 3 && SameText(argv[1], "/check");
  if (argc != 2 && !check) {
    std::fprintf(stderr, "usage: certroot [/check] CERTFILE (PEM or DER)\n");
    return 2;
  }
  const std::string path = argv[argc - 1];
  const std::string file = ReadFilePart(path, 0, 0);
  if (file.empty()) return Fail("cannot read " + path);
  std::string der;
  if (!DerOf(file, &der)) return Fail(path + " holds no PEM certificate: " + LastErrorText());
  return check ? Check(path, der) : Add(path, der);
}
