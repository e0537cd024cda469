/*
 * Checks an update installer before anything runs it. The file is opened without following links
 * and refused if another user could change it or its folder. Its fixed trailer is then parsed to
 * locate the DER signature and the payload length, and OpenSSL's CMS verification runs over the
 * payload, streamed from the same open descriptor through a custom BIO. After the chain verifies,
 * the single signer must allow code signing and carry exactly one common name equal to the
 * expected publisher. Each step reports its own SignatureRefusal, and verify_installer_signature
 * turns any of them into one text.
 */
#include "updater/installer_signature.hpp"

#include "platform/file_reader.hpp"
#include "platform/owned.hpp"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#ifndef TOVRIN_EXPECTED_INSTALLER_PUBLISHER
#error "TOVRIN_EXPECTED_INSTALLER_PUBLISHER must name the publisher whose installers are accepted"
#endif
#ifndef TOVRIN_INSTALLER_CA_FILE
#error "TOVRIN_INSTALLER_CA_FILE must be set (to an empty text when only the system store is trusted)"
#endif

namespace tovrin::updater {
namespace {

using Refused = std::unexpected<SignatureRefusal>;

using BioPtr = platform::Owned<BIO, BIO_free_all>;
using CmsPtr = platform::Owned<CMS_ContentInfo, CMS_ContentInfo_free>;
using StorePtr = platform::Owned<X509_STORE, X509_STORE_free>;
// Frees the list only; the certificates in it stay owned by the CMS structure they came from.
void free_signer_list(STACK_OF(X509) * list) { sk_X509_free(list); }
using SignerListPtr = platform::Owned<STACK_OF(X509), free_signer_list>;

// pread leaves the descriptor's position alone, so the trailer and payload reads cannot disturb
// each other. Short reads continue, EINTR retries, and an error or end of file before all bytes
// arrive (n == 0) gives false.
bool read_exactly(int fd, void* out, std::size_t size, off_t offset) {
  auto* bytes = static_cast<unsigned char*>(out);
  while (size > 0) {
    const ssize_t n = ::pread(fd, bytes, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return true;
}

// ---- the file itself ------------------------------------------------------------------------

bool others_can_change(const struct stat& info) {
  // Unlike folders, a file owned by root is refused here too: only the effective user's own file
  // passes.
  const uid_t self = ::geteuid();
  return (info.st_uid != self) || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// A folder whose entries only this user or root can rename or remove: owned by one of them and
// either writable by no one else or sticky (the shared /tmp).
bool folder_is_guarded(const std::filesystem::path& folder) {
  struct stat info {};
  // An empty parent path, as for a bare file name, means the current folder.
  if (::stat(folder.empty() ? "." : folder.c_str(), &info) != 0) return false;
  const bool owner_ok = info.st_uid == ::geteuid() || info.st_uid == 0;
  const bool shared = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  // For example, /tmp owned by root with mode 1777 is shared but sticky, so it is guarded; a 0777
  // folder without the sticky bit is not.
  return owner_ok && (!shared || (info.st_mode & S_ISVTX) != 0);
}

std::expected<int, SignatureRefusal> open_installer(const std::filesystem::path& installer, struct stat& info) {
  // Not blocking: a named pipe put where the installer belongs must not hold the check up.
  const int fd = ::open(installer.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  // O_NOFOLLOW makes a symbolic link at the last component fail with ELOOP, which is reported as
  // changeable_by_others rather than unreadable.
  if (fd < 0) return Refused(errno == ELOOP ? SignatureRefusal::changeable_by_others : SignatureRefusal::unreadable);
  // fstat on the open descriptor, not stat on the path, so the owner, mode and size checked are
  // those of the very file that is then read.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return Refused(SignatureRefusal::unreadable);
  }
  return fd;
}

// ---- the trailer ----------------------------------------------------------------------------

struct TrailerLayout {
  // Number of leading file bytes the signature covers.
  std::uint64_t payload_bytes = 0;
  std::vector<unsigned char> signature;
};

std::expected<TrailerLayout, SignatureRefusal> read_trailer(int fd, std::uint64_t file_bytes) {
  // 8 length bytes plus the 16 magic bytes: 24.
  constexpr std::uint64_t kFixedTail = kSignatureLengthBytes + kSignatureTrailerMagic.size();
  if (file_bytes < kFixedTail) return Refused(SignatureRefusal::no_trailer);
  std::array<unsigned char, kFixedTail> tail{};
  if (!read_exactly(fd, tail.data(), tail.size(), static_cast<off_t>(file_bytes - kFixedTail))) {
    return Refused(SignatureRefusal::unreadable);
  }
  const std::string_view magic(reinterpret_cast<const char*>(tail.data()) + kSignatureLengthBytes,
                               kSignatureTrailerMagic.size());
  if (magic != kSignatureTrailerMagic) return Refused(SignatureRefusal::no_trailer);

  std::uint64_t signature_bytes = 0;
  // Big-endian decode: tail bytes 00 00 00 00 00 00 05 DC give 1500.
  for (std::size_t i = 0; i < kSignatureLengthBytes; ++i) signature_bytes = (signature_bytes << 8) | tail[i];
  // The last test also keeps the subtraction below from wrapping.
  if (signature_bytes == 0 || signature_bytes > kLongestSignatureBytes || signature_bytes > file_bytes - kFixedTail) {
    return Refused(SignatureRefusal::bad_length);
  }
  TrailerLayout layout;
  // A 2,000,024-byte file with a 1500-byte signature has 2,000,024 − 24 − 1500 = 1,998,500 payload
  // bytes.
  layout.payload_bytes = file_bytes - kFixedTail - signature_bytes;
  layout.signature.resize(signature_bytes);
  // The signature starts right where the payload ends.
  if (!read_exactly(fd, layout.signature.data(), layout.signature.size(), static_cast<off_t>(layout.payload_bytes))) {
    return Refused(SignatureRefusal::unreadable);
  }
  return layout;
}

// ---- the payload as the CMS check reads it ----------------------------------------------------

// A read-only source over the first bytes of the file, so a large installer is streamed
// through the digest instead of being held in memory.
struct PayloadRange {
  int fd = -1;
  // The next file offset to read; it starts at 0 and only grows.
  std::uint64_t offset = 0;
  // The payload length; bytes from here on (signature and tail) are never handed to the digest.
  std::uint64_t end = 0;
  // Lets the caller tell an I/O failure from a signature mismatch after CMS_verify fails.
  bool read_failed = false;
};

int payload_read(BIO* bio, char* out, int size) {
  auto* range = static_cast<PayloadRange*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  // Returning 0 tells OpenSSL the payload is over.
  if (range->offset >= range->end || size <= 0) return 0;
  // Capped at the bytes left, and never above size, so the count fits the int return.
  const std::uint64_t want = std::min<std::uint64_t>(static_cast<std::uint64_t>(size), range->end - range->offset);
  ssize_t n;
  do n = ::pread(range->fd, out, want, static_cast<off_t>(range->offset));
  while (n < 0 && errno == EINTR);
  // A file that shrank under us is an error, never a shorter payload.
  if (n <= 0) {
    range->read_failed = true;
    return -1;
  }
  range->offset += static_cast<std::uint64_t>(n);
  return static_cast<int>(n);
}

long payload_ctrl(BIO* bio, int command, long, void*) {
  const auto* range = static_cast<PayloadRange*>(BIO_get_data(bio));
  switch (command) {
    // Only EOF and FLUSH are answered; every other control request gets 0.
    case BIO_CTRL_EOF: return range->offset >= range->end ? 1 : 0;
    case BIO_CTRL_FLUSH: return 1;
    default: return 0;
  }
}

int payload_create(BIO* bio) {
  // Marks the BIO initialised; its data pointer is set by the caller after BIO_new.
  BIO_set_init(bio, 1);
  return 1;
}

const BIO_METHOD* payload_method() {
  // Built once on first call and kept for the program's life. If BIO_meth_new fails the null
  // result stays, and the caller reports unreadable.
  static BIO_METHOD* const method = [] {
    // A fresh type number, flagged as a source/sink BIO.
    BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "installer payload");
    if (made != nullptr) {
      BIO_meth_set_read(made, payload_read);
      BIO_meth_set_ctrl(made, payload_ctrl);
      BIO_meth_set_create(made, payload_create);
    }
    return made;
  }();
  return method;
}

// ---- trust and signer -------------------------------------------------------------------------

StorePtr trust_store(const InstallerTrust& trust) {
  // Any failure to create or load the store gives null, which check_signed_payload reports as
  // untrusted; an empty extra_ca_file skips loading.
  StorePtr store(X509_STORE_new());
  if (!store) return nullptr;
  if (trust.use_system_trust_store && X509_STORE_set_default_paths(store.get()) != 1) return nullptr;
  if (!trust.extra_ca_file.empty() && X509_STORE_load_file(store.get(), trust.extra_ca_file.c_str()) != 1) {
    return nullptr;
  }
  // The CMS check would otherwise demand a certificate for e-mail signing; the use is tested on
  // the signer below (code signing), as Authenticode does.
  X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY);
  return store;
}

std::optional<std::string> only_common_name(X509* certificate) {
  X509_NAME* subject = X509_get_subject_name(certificate);
  const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
  // The second search starts after the first match, so a subject with none or two common names
  // gives nullopt.
  if (index < 0 || X509_NAME_get_index_by_NID(subject, NID_commonName, index) >= 0) return std::nullopt;
  unsigned char* utf8 = nullptr;
  // ASN1_STRING_to_UTF8 allocates the UTF-8 copy, which is freed once copied into name.
  const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
  if (length < 0) return std::nullopt;
  std::string name(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
  OPENSSL_free(utf8);
  return name;
}

std::expected<void, SignatureRefusal> check_signed_payload(int fd, const TrailerLayout& layout,
                                                           const InstallerTrust& trust) {
  const unsigned char* cursor = layout.signature.data();
  CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(layout.signature.size())));
  // The cursor must land exactly at the end, so extra bytes after the DER structure are refused.
  // The structure must be signed data and detached, so the digest covers the file's payload and
  // not content carried inside the signature.
  if (!cms || cursor != layout.signature.data() + layout.signature.size() ||
      OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed || CMS_is_detached(cms.get()) != 1) {
    return Refused(SignatureRefusal::malformed);
  }
  const StorePtr store = trust_store(trust);
  if (!store) return Refused(SignatureRefusal::untrusted);

  // The BIO points at this local range; payload is declared after it and so is destroyed before
  // it.
  PayloadRange range{fd, 0, layout.payload_bytes};
  const BIO_METHOD* method = payload_method();
  if (method == nullptr) return Refused(SignatureRefusal::unreadable);
  BioPtr payload(BIO_new(method));
  if (!payload) return Refused(SignatureRefusal::unreadable);
  BIO_set_data(payload.get(), &range);

  // Clearing first makes the error peeked after a failure come from this CMS_verify call.
  ERR_clear_error();
  // CMS_BINARY digests the payload bytes unchanged, with no text line-ending translation.
  if (CMS_verify(cms.get(), nullptr, store.get(), payload.get(), nullptr, CMS_BINARY) != 1) {
    const unsigned long error = ERR_peek_error();
    if (ERR_GET_LIB(error) == ERR_LIB_CMS && ERR_GET_REASON(error) == CMS_R_CERTIFICATE_VERIFY_ERROR) {
      return Refused(SignatureRefusal::untrusted);
    }
    // Neither a chain failure nor an I/O failure means the digest or signature did not match.
    return Refused(range.read_failed ? SignatureRefusal::unreadable : SignatureRefusal::not_intact);
  }

  SignerListPtr signers(CMS_get0_signers(cms.get()));
  // Exactly one signer is required, even if CMS_verify accepted several.
  if (!signers || sk_X509_num(signers.get()) != 1) return Refused(SignatureRefusal::malformed);
  X509* signer = sk_X509_value(signers.get(), 0);
  // OpenSSL reports every usage bit when the certificate has no extended key usage, so such a
  // certificate passes this test.
  if ((X509_get_extended_key_usage(signer) & XKU_CODE_SIGN) == 0) {
    return Refused(SignatureRefusal::not_for_code_signing);
  }
  // nullopt never equals the publisher, so a signer without a single common name is
  // other_publisher.
  if (only_common_name(signer) != trust.expected_publisher) return Refused(SignatureRefusal::other_publisher);
  return {};
}

std::expected<void, SignatureRefusal> check_file(const std::filesystem::path& installer, const InstallerTrust& trust) {
  struct stat info {};
  const auto opened = open_installer(installer, info);
  if (!opened) return Refused(opened.error());
  // From here the descriptor is closed on every return.
  const platform::FileDescriptor file(*opened);
  if (others_can_change(info) || !folder_is_guarded(installer.parent_path())) {
    return Refused(SignatureRefusal::changeable_by_others);
  }
  // The size comes from fstat at open; if the file shrinks later, payload_read fails instead of
  // digesting fewer bytes.
  const auto layout = read_trailer(file.get(), static_cast<std::uint64_t>(info.st_size));
  if (!layout) return Refused(layout.error());
  return check_signed_payload(file.get(), *layout, trust);
}

}  // namespace

InstallerTrust build_installer_trust() {
  // The build's publisher and CA file, with the system trust store on.
  return InstallerTrust{TOVRIN_EXPECTED_INSTALLER_PUBLISHER, TOVRIN_INSTALLER_CA_FILE, true};
}

std::expected<void, SignatureRefusal> check_installer_signature(const std::filesystem::path& installer,
                                                                const InstallerTrust& trust) {
  auto result = check_file(installer, trust);
  // OpenSSL's error queue belongs to the thread; leave nothing behind for the next user of it.
  ERR_clear_error();
  return result;
}

std::string signature_refused_text(const std::filesystem::path& installer) {
  return "Installer signature is not valid or not from the expected publisher: " + installer.string();
}

std::expected<void, std::string> verify_installer_signature(const std::filesystem::path& installer,
                                                            const InstallerTrust& trust) {
  // The specific refusal is dropped; every reason yields the same text.
  if (!check_installer_signature(installer, trust)) return std::unexpected(signature_refused_text(installer));
  return {};
}

std::expected<void, std::string> verify_installer_signature(const std::filesystem::path& installer) {
  return verify_installer_signature(installer, build_installer_trust());
}

}  // namespace tovrin::updater
