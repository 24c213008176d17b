// Trusts a test CA inside the Wine prefix it runs in, and takes it back:
//   tls_root add CA.der      adds the certificate to the machine's Root store
//   tls_root remove CA.der   deletes it from there again
// The prefix's store only: the host's certificates are never touched.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

bool ReadAll(const wchar_t* path, std::vector<BYTE>* bytes) {
  HANDLE file = ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                              nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD size = ::GetFileSize(file, nullptr), got = 0;
  bytes->resize(size);
  bool ok = size != INVALID_FILE_SIZE && ::ReadFile(file, bytes->data(), size, &got, nullptr) &&
            got == size;
  ::CloseHandle(file);
  return ok;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3 || (std::wstring(argv[1]) != L"add" && std::wstring(argv[1]) != L"remove")) {
    std::fprintf(stderr, "usage: tls_root add|remove CA.der\n");
    return 2;
  }
  std::vector<BYTE> der;
  if (!ReadAll(argv[2], &der)) {
    std::fprintf(stderr, "cannot read %ls\n", argv[2]);
    return 1;
  }
  HCERTSTORE root = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0,
                                    CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
  if (!root) {
    std::fprintf(stderr, "cannot open the Root store: %lu\n", ::GetLastError());
    return 1;
  }
  bool ok = false;
  if (std::wstring(argv[1]) == L"add") {
    ok = ::CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, der.data(),
                                            static_cast<DWORD>(der.size()),
                                            CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  } else {
    PCCERT_CONTEXT cert = ::CertCreateCertificateContext(X509_ASN_ENCODING, der.data(),
                                                         static_cast<DWORD>(der.size()));
    PCCERT_CONTEXT found = cert ? ::CertFindCertificateInStore(root, X509_ASN_ENCODING, 0,
                                                               CERT_FIND_EXISTING, cert, nullptr)
                                : nullptr;
    ok = !found || ::CertDeleteCertificateFromStore(found);  // deletes and frees found
    if (cert) ::CertFreeCertificateContext(cert);
  }
  if (!ok) std::fprintf(stderr, "tls_root %ls failed: %lu\n", argv[1], ::GetLastError());
  ::CertCloseStore(root, 0);
  return ok ? 0 : 1;
}
