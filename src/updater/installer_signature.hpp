#pragma once
// The test an update installer must pass before anything runs it: a signature that is present,
// intact and trusted, made by the expected publisher.
//
// Signed installer format (the maker appends it with scripts/sign-installer.sh):
//
//   payload            the installer program itself, any number of bytes
//   signature          a DER-encoded CMS (PKCS #7) SignedData over exactly the payload bytes,
//                      detached (it carries no content of its own), with the signer's
//                      certificate and any intermediate certificates included
//   signature length   8 bytes, unsigned big-endian: the number of signature bytes
//   magic              the 16 ASCII bytes "TOVRIN-CMS-SIG-1"
//
// Programs ignore bytes after their end (an ELF loader reads only what its headers name; a
// script ends with its `exit`), so the signed file runs as it is.
//
// The signature is accepted when the signer's certificate chains up to a certificate of the
// system's trust store or of the build's own CA file, is valid now and for code signing (no
// extended key usage at all, or one that names code signing), and carries exactly one subject
// common name equal to the expected publisher. Revocation is not checked: no network is
// assumed at that moment. The file must also be one that only this user (or root) can change:
// a regular file of this user, not a link, writable by no one else, in a folder where no other
// user can replace it — otherwise what was checked need not be what later runs.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tovrin::updater {

inline constexpr std::string_view kSignatureTrailerMagic = "TOVRIN-CMS-SIG-1";
inline constexpr std::size_t kSignatureLengthBytes = 8;
// Far above any real certificate chain; a larger length is taken as damage, not read.
inline constexpr std::uint64_t kLongestSignatureBytes = 1 << 20;

// Whom an installer's signature must come from.
struct InstallerTrust {
  std::string expected_publisher;  // the signer's subject common name, compared exactly
  std::string extra_ca_file;       // PEM certificates trusted besides the system's; may be empty
  bool use_system_trust_store = true;
};

// `expected_installer_publisher` and the CA file as this build was configured.
InstallerTrust build_installer_trust();

// Why an installer was refused; every reason gives the same text to the user.
enum class SignatureRefusal {
  unreadable,            // cannot be opened or read, or is not a regular file
  changeable_by_others,  // a link, another user's file, writable by others, or in such a folder
  no_trailer,            // too short or does not end with the magic
  bad_length,            // the stated signature length does not fit the file
  malformed,             // the signature bytes are not one detached CMS SignedData
  untrusted,             // the signer's certificate does not chain to a trusted certificate
  not_intact,            // the signature does not match the payload
  not_for_code_signing,  // the signer's certificate is for other uses
  other_publisher,       // signed, but not by the expected publisher
};

std::expected<void, SignatureRefusal> check_installer_signature(const std::filesystem::path& installer,
                                                                const InstallerTrust& trust);

// "Installer signature is not valid or not from the expected publisher: {path}"
std::string signature_refused_text(const std::filesystem::path& installer);

// `verify_installer_signature`: nothing, or the refusal text. The file is left in place.
std::expected<void, std::string> verify_installer_signature(const std::filesystem::path& installer,
                                                            const InstallerTrust& trust);
std::expected<void, std::string> verify_installer_signature(const std::filesystem::path& installer);

}  // namespace tovrin::updater
